// The scanner's sync search, which looks through the bytes a source holds for the next 0xFF
// at once, finds every header where the plain search finds it: read four bytes, take them
// when they begin with twelve set bits, else step back three bytes and read again.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "check/CMp3FrameScanner.h"
#include "check/MpegFrames.h"
#include "platform/ByteSource.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// The plain search, written out from its rule, over the whole byte string: every header it
// finds in turn with the position behind it, each search going on from there.
std::vector<std::pair<std::int64_t, std::uint32_t>> plainSearch(const std::vector<unsigned char>& bytes)
{
    std::vector<std::pair<std::int64_t, std::uint32_t>> found;
    std::int64_t position = 0;
    const auto size = static_cast<std::int64_t>(bytes.size());
    while (position + 4 <= size) {
        const unsigned char* b = bytes.data() + position;
        position += 4;
        if (b[0] == 0xFF && (b[1] & 0xF0) == 0xF0) {
            found.emplace_back(position, std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                             std::uint32_t{b[2]} << 8 | b[3]);
        } else {
            position -= 3;
        }
    }
    return found;
}

std::vector<std::pair<std::int64_t, std::uint32_t>> scannerSearch(const std::vector<unsigned char>& bytes)
{
    MemorySource source(bytes);
    CMp3FrameScanner scanner;
    scanner.UseSource(&source);
    std::vector<std::pair<std::int64_t, std::uint32_t>> found;
    for (std::uint32_t header; scanner.FindSync(header);)
        found.emplace_back(scanner.GetPosition(), header);
    return found;
}

}  // namespace

TEST(SyncSearch, FindsEveryHeaderThePlainSearchFinds)
{
    std::mt19937 random(13);
    auto noise = [&random](std::size_t length, unsigned ffEvery) {
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes)
            b = random() % ffEvery == 0 ? 0xFF : static_cast<unsigned char>(random());
        return bytes;
    };
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"three bytes", {0xFF, 0xFB, 0x90}});
    cases.push_back({"a sync in the last four bytes", {0x00, 0x12, 0xFF, 0xF3, 0x44, 0x00}});
    cases.push_back({"runs of 0xFF", std::vector<unsigned char>(9000, 0xFF)});
    std::vector<unsigned char> ffThenZero;
    for (int i = 0; i < 3000; ++i)
        ffThenZero.insert(ffThenZero.end(), {0xFF, 0x0F, 0xFF});
    cases.push_back({"0xFF without the next four bits", ffThenZero});
    cases.push_back({"noise with many 0xFF", noise(20000, 3)});
    cases.push_back({"noise with few 0xFF", noise(50000, 200)});
    std::vector<unsigned char> around = std::vector<unsigned char>(4093, 0x00);
    around.insert(around.end(), {0xFF, 0xFA, 0x92, 0x00});   // across the look-ahead's end
    around.resize(12000, 0x00);
    around[8190] = 0xFF;
    around[8191] = 0xF1;
    cases.push_back({"syncs where one look-ahead ends and the next begins", around});
    std::vector<unsigned char> mixed = frames(FrameSpec{}, 30);
    append(mixed, noise(5000, 7));
    append(mixed, frames(FrameSpec{0, 3, 8, 0, 0, 1}, 20));
    cases.push_back({"frames, junk and frames", mixed});
    for (const Case& c : cases)
        EXPECT_EQ(scannerSearch(c.bytes), plainSearch(c.bytes)) << c.name;
}
