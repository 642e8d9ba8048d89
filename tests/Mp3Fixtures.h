// MP3 files made once per test program by sox and lame (skipped where they are missing):
// the rates, modes and damages the checks and conversions meet in collections.
#pragma once

#include <string>

namespace trackmend::test {

class Mp3Fixtures {
public:
    // Null when sox or lame is missing or could not make the files.
    static const Mp3Fixtures* get();

    // cbr44, cbr48, cbr32, lsf22, lsf24, lsf16, mono, vbr, id3v2, id3v1, truncated,
    // junk, text (all ".mp3"), and tone44.wav (the 44.1 kHz source of cbr44).
    std::string file(const std::string& name) const { return m_dir + "/" + name; }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
};

}  // namespace trackmend::test
