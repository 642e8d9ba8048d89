// Encoded files of known length for the gapless rules: WAVE sources whose lengths are no
// multiple of 1152 or 588 samples, encoded by lame (CBR, VBR, ABR, mono, 48 kHz, LSF) and by
// ffmpeg (its libmp3lame, and libshine, which writes delay and padding 0). Made once per
// build folder; skipped where lame or sox is missing, ffmpeg's files where it is.
#pragma once

#include <string>
#include <vector>

namespace trackmend::test {

struct GaplessCase {
    std::string name;       // the file's name in the folder, e.g. "lame-cbr.mp3"
    std::string source;     // the WAVE file it was encoded from
    int rate = 0;
    int channels = 0;
    long samples = 0;       // samples per channel in the source
    bool trustedTag = true; // the encoder writes delay and padding truthfully
    bool hasHeader = true;  // the first frame is an Info/Xing frame (lame leaves it out
                            // where it does not fit the frame)
};

class GaplessFixtures {
public:
    static const GaplessFixtures* get();

    std::string file(const std::string& name) const { return m_dir + "/" + name; }
    // The encoded files that could be made (ffmpeg's only where it is installed).
    const std::vector<GaplessCase>& cases() const { return m_cases; }
    const GaplessCase* find(const std::string& name) const;

private:
    std::string m_dir;
    std::vector<GaplessCase> m_cases;
};

// Offsets of the frames of an MPEG file whose frames follow each other (an ID3v2 tag first
// is skipped), and the length of each.
std::vector<std::pair<std::size_t, std::size_t>> frameSpans(const std::vector<unsigned char>& bytes);

// Interleaved 16-bit samples of a plain PCM WAVE file (its "data" chunk), empty when unreadable.
std::vector<short> readWavePcm(const std::string& path);
// The lag (in samples per channel, within +-maxLag) at which channel 0 of `got` best matches
// channel 0 of `want`, judged over the first `window` samples of `want`.
int bestLag(const std::vector<short>& want, const std::vector<short>& got, int channels, int maxLag, int window);
// The same over the last `window` samples of both, the ends put side by side.
int bestEndLag(const std::vector<short>& want, const std::vector<short>& got, int channels, int maxLag, int window);

}  // namespace trackmend::test
