/*
 * Translates between modes and their names through one table, so both directions agree.
 */
#include "convert/NormalizeMode.h"

#include <array>
#include <utility>

namespace trackmend {

namespace {

constexpr std::array<std::pair<NormalizeMode, std::string_view>, 5> kNames{{
    {NormalizeMode::Peak, "peak"},
    {NormalizeMode::Album, "album"},
    {NormalizeMode::Loudness, "loudness"},
    {NormalizeMode::AlbumLoudness, "album-loudness"},
    {NormalizeMode::Off, "off"},
}};

}  // namespace

std::string_view NormalizeModeName(NormalizeMode mode)
{
    for (const auto& [value, name] : kNames)
        if (value == mode)
            return name;
    // Reached only by a value outside the table.
    return "peak";
}

// The match is exact and case-sensitive: "album" gives Album, while "Album" or an empty name gives
// nullopt.
std::optional<NormalizeMode> ParseNormalizeMode(std::string_view name)
{
    for (const auto& [value, text] : kNames)
        if (text == name)
            return value;
    return std::nullopt;
}

}  // namespace trackmend
