// One source folder written as an audio CD: its tracks decoded gapless and resampled as one
// stream, each track's last part-sector carried into the next so that every track is a whole
// number of CD sectors and the tracks played in order are the album without a gap or an added
// sample, the last one padded with silence; one gain for the disc (album peak, album
// loudness, or none); and a cue sheet with CD-TEXT from the tags. Nothing is placed until
// the whole disc is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/FileConversion.h"

class CJobDialog;

namespace trackmend {

inline constexpr long kSectorSamples = 588;          // one CD sector: 2352 bytes of 44.1 kHz stereo
inline constexpr std::size_t kMaxDiscTracks = 99;
inline constexpr std::size_t kMaxCdTextCharacters = 80;

struct DiscTrackResult {
    std::string source;
    std::string output;          // the WAVE file placed; empty when the track is not on the disc
    std::int64_t samples = 0;    // per channel, a multiple of kSectorSamples
    std::optional<Levelling> levelling;   // the disc's gain, and the track's own loudness
};

struct DiscResult {
    enum class End { Written, Stopped, Refused, NoSpace, Failed };
    End end = End::Failed;
    std::string folder;          // the disc's folder (made by the writer)
    std::string cueSheet;
    std::vector<DiscTrackResult> tracks;
    std::int64_t samples = 0;    // the whole disc, per channel
    std::vector<std::string> warnings;   // in the language in use
    // Tracks that could not be converted and are not on the disc: the source, and why in
    // the system's words ("" when its content is to blame).
    std::vector<std::pair<std::string, std::string>> leftOff;
    std::string error;           // why the disc was not written
};

// The texts of a cue sheet: `"` becomes `'`, and a text is cut at 80 characters.
std::string CueText(const std::string& text);
// Whether a UTF-8 text holds a character outside Latin-1 (which CD-TEXT cannot hold).
bool OutsideLatin1(const std::string& text);
// "MM:SS" of a number of samples at 44.1 kHz (minutes past 99 as they are).
std::string DiscTime(std::int64_t samples);
// The folder a disc of `name` goes into inside `destination`: the name, else the name with
// " (2)", " (3)", ... appended, the first that does not exist and is not in `taken`.
std::string DiscFolderName(const std::string& destination, const std::string& name,
                           const std::vector<std::string>& taken);

class CdDisc {
public:
    // `jobs`: workers the loudness pass may use for the parts of a disc it decodes apart.
    CdDisc(const ConversionSettings& settings, CJobDialog* progress, std::function<void(const std::string&)> caption,
           unsigned jobs = 1);

    // Writes the disc of `tracks` (in order) into DEST/`folderName`/, which must not exist.
    DiscResult Write(const std::string& folderName, const std::vector<std::string>& tracks);

private:
    bool Stopped() const;

    const ConversionSettings& m_settings;
    CJobDialog* m_pProgress;
    std::function<void(const std::string&)> m_caption;
    unsigned m_jobs;
};

}  // namespace trackmend
