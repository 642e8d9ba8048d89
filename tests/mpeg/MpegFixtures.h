// Small MPEG audio fixtures for the decoder tests: frames written out from their header
// fields, and Layer II files from the Debian encoder when it is installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trackmend::test::dec {

struct FrameSpec {
    int version = 1;        // 1 = MPEG-1, 0 = LSF
    int layer = 2;
    bool protect = false;   // a CRC word follows the header
    int bitrateIndex = 8;
    int frequencyIndex = 0;
    bool padding = false;
    int mode = 0;           // 0 stereo, 1 joint, 2 dual, 3 single channel
    int modeExtension = 0;
};

std::uint32_t headerWord(const FrameSpec& spec);
// Full frame length in bytes from the standard's size rules.
std::size_t frameLength(const FrameSpec& spec);
// One frame: the header and a body of zeros (all allocations 0: silence), with a correct CRC
// word when protected.
std::vector<unsigned char> silentFrame(const FrameSpec& spec);
std::vector<unsigned char> repeat(const std::vector<unsigned char>& frame, int count);
void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes);

// An ID3v2.3 tag of the given total size whose body holds bytes that look like frame sync.
std::vector<unsigned char> id3v2TagWithFakeSync(std::size_t totalSize);
std::vector<unsigned char> id3v1Tag(const std::string& title);

// A Layer II file made by twolame from a sox test signal, or nullopt (tests then skip)
// when either program is missing. `extra` are further twolame options.
std::optional<std::string> makeLayer2File(const std::string& folder, const std::string& name, double seconds,
                                          int rate = 44100, int channels = 2, int kbps = 192,
                                          const std::string& extra = "");

// The PCM bytes CAudioMpegFile::Read delivers for a file, read in requests of `request` bytes.
std::vector<unsigned char> decodeAll(const std::string& path, long request = 32768);

}  // namespace trackmend::test::dec
