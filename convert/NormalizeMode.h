// How a conversion levels its files: the 95 % peak rule file by file or with one gain per
// album (source folder), EBU R128 loudness file by file or per album, or not at all.
#pragma once

#include <optional>
#include <string_view>

namespace trackmend {

// In the order of the Convert dialog's choice.
enum class NormalizeMode { Peak, Album, Loudness, AlbumLoudness, Off };

// The command line's names: peak, album, loudness, album-loudness, off.
std::string_view NormalizeModeName(NormalizeMode mode);
std::optional<NormalizeMode> ParseNormalizeMode(std::string_view name);

inline bool IsAlbumMode(NormalizeMode mode)
{
    return mode == NormalizeMode::Album || mode == NormalizeMode::AlbumLoudness;
}
inline bool IsLoudnessMode(NormalizeMode mode)
{
    return mode == NormalizeMode::Loudness || mode == NormalizeMode::AlbumLoudness;
}

}  // namespace trackmend
