// MPEG audio frames written in code for the scanner's tests, and a recorder of progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/CJobDialog.h"

namespace trackmend::test {

struct FrameSpec {
    int version = 1;          // 1 = MPEG-1, 0 = MPEG-2 LSF
    int layer = 3;            // 1, 2, 3; 0 writes the reserved layer code
    int bitrateIndex = 9;     // 128 kbit/s for MPEG-1 Layer III
    int sampleRateIndex = 0;  // 44.1 kHz for MPEG-1
    int padding = 0;
    int mode = 1;             // joint stereo
};

// The 4 header bytes, big-endian: sync, ID, layer, no CRC, bit rate, frequency, padding, mode.
std::vector<unsigned char> frameHeader(const FrameSpec& spec);
// Header plus a zero body of the frame's length (the same rule the scanner uses).
std::vector<unsigned char> frame(const FrameSpec& spec);
int frameLength(const FrameSpec& spec);
std::vector<unsigned char> frames(const FrameSpec& spec, int count);
void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes);

// A job dialog that only keeps the progress it is shown.
class ProgressRecorder : public CJobDialog {
public:
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    bool IsStopRequested() override { return false; }
    void SetProgress(int percent) override { calls.push_back(percent); }
    std::vector<int> calls;
};

}  // namespace trackmend::test
