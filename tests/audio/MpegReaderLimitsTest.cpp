// The MPEG reader keeps its lengths and positions in range whatever a VBR header claims.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "check/MpegFrames.h"

using namespace trackmend::test;

TEST(MpegReaderLimits, HugeVbrFrameCountGivesTheLargestLengthNotAWrappedOne)
{
    // A "Xing" header claiming 2^31 - 1 frames: 56 million seconds, more milliseconds than
    // 32 bits hold.
    const FrameSpec spec{};
    auto bytes = frame(spec);
    std::memcpy(bytes.data() + 36, "Xing", 4);
    bytes[43] = 1;
    bytes[44] = 0x7F; bytes[45] = 0xFF; bytes[46] = 0xFF; bytes[47] = 0xFF;
    append(bytes, frames(spec, 20));
    TempDir dir;
    writeFile(dir.file("long.mp3"), bytes);

    CAudioMpegFile file;
    file.SetFileName(dir.file("long.mp3"));
    ASSERT_TRUE(file.initRead());
    EXPECT_EQ(file.GetLength(), 0xFFFFFFFFu);
    std::vector<unsigned char> pcm(1 << 16);
    while (file.Read(1, static_cast<long>(pcm.size()), pcm.data(), static_cast<long>(pcm.size())) ==
           static_cast<long>(pcm.size())) {
    }
    // 20 frames read of a claimed two billion: a position of about half a second.
    EXPECT_LT(file.GetPosition(), 2000u);
    EXPECT_EQ(file.SeekTo(1000), 1);
    file.exitRead();
}
