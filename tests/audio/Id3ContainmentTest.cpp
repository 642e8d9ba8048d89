// Title and artist come from well-formed tags only; a tag whose sizes do not hold is not
// handed to the tag library, and nothing of the audio ever is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "audio/CId3Tag.h"

using namespace trackmend::test;

namespace {

void appendSyncsafe(std::vector<unsigned char>& to, std::size_t n)
{
    for (int shift : {21, 14, 7, 0})
        to.push_back(static_cast<unsigned char>((n >> shift) & 0x7F));
}

// An ID3v2.3 tag with Latin-1 TIT2 and TPE1 frames; `declared` overrides the header's size.
std::vector<unsigned char> id3v23(const std::string& title, const std::string& artist, long declared = -1,
                                  const std::vector<unsigned char>& extraFrame = {})
{
    std::vector<unsigned char> body = extraFrame;
    for (auto [id, text] : {std::pair{"TIT2", title}, std::pair{"TPE1", artist}}) {
        body.insert(body.end(), id, id + 4);
        std::size_t size = text.size() + 1;
        for (int shift : {24, 16, 8, 0})
            body.push_back(static_cast<unsigned char>(size >> shift));
        body.push_back(0);
        body.push_back(0);
        body.push_back(0);   // Latin-1
        body.insert(body.end(), text.begin(), text.end());
    }
    body.resize(body.size() + 20, 0);   // padding
    std::vector<unsigned char> tag = {'I', 'D', '3', 3, 0, 0};
    appendSyncsafe(tag, declared >= 0 ? static_cast<std::size_t>(declared) : body.size());
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

std::vector<unsigned char> id3v1(const std::string& title, const std::string& artist)
{
    std::vector<unsigned char> tag(128, 0);
    tag[0] = 'T'; tag[1] = 'A'; tag[2] = 'G';
    std::copy(title.begin(), title.end(), tag.begin() + 3);
    std::copy(artist.begin(), artist.end(), tag.begin() + 33);
    return tag;
}

// A v2.3 "PRIV" frame of `size` bytes flagged as compressed (the bytes are not inflated:
// such a frame must not reach the tag library when it is large).
std::vector<unsigned char> compressedFrame(std::size_t size)
{
    std::vector<unsigned char> frame = {'P', 'R', 'I', 'V'};
    for (int shift : {24, 16, 8, 0})
        frame.push_back(static_cast<unsigned char>(size >> shift));
    frame.push_back(0);
    frame.push_back(0x80);   // compressed
    frame.resize(frame.size() + size, 0x78);
    return frame;
}

struct Texts {
    std::string title, artist;
    bool operator==(const Texts&) const = default;
};

Texts fromMemory(const std::vector<unsigned char>& bytes)
{
    Texts t;
    CId3Tag::ReadBytes(bytes.data(), bytes.size(), t.title, t.artist);
    return t;
}

}  // namespace

TEST(Id3Containment, WellFormedTagsAreReadAndBadOnesAreNot)
{
    const std::vector<unsigned char> audio(3000, 0xAB);
    auto cat = [](std::vector<std::vector<unsigned char>> parts) {
        std::vector<unsigned char> all;
        for (auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        Texts expected;
    };
    std::vector<unsigned char> badSizeByte = id3v23("T", "A");
    badSizeByte[9] |= 0x80;   // not syncsafe
    std::vector<unsigned char> badVersion = id3v23("T", "A");
    badVersion[3] = 5;
    const Case cases[] = {
        {"v2.3", cat({id3v23("Song", "Band"), audio}), {"Song", "Band"}},
        {"v1 only", cat({audio, id3v1("Old", "Timer")}), {"Old", "Timer"}},
        {"v2.3 before v1", cat({id3v23("New", ""), audio, id3v1("Old", "Timer")}), {"New", "Timer"}},
        {"size past the end", cat({id3v23("T", "A", 1 << 20), audio}), {}},
        {"size byte not syncsafe", cat({badSizeByte, audio}), {}},
        {"unknown major version", cat({badVersion, audio}), {}},
        {"bad v2 keeps the v1", cat({badSizeByte, audio, id3v1("Old", "Timer")}), {"Old", "Timer"}},
        {"large compressed frame", cat({id3v23("T", "A", -1, compressedFrame(70000)), audio}), {}},
        {"no tag", audio, {}},
        {"empty", {}, {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        EXPECT_EQ(fromMemory(c.bytes), c.expected) << c.name;
        // The file path reads the same bytes the same way.
        std::string path = dir.file("t.mp3");
        writeFile(path, c.bytes);
        Texts onDisk;
        EXPECT_TRUE(CId3Tag::Read(path, onDisk.title, onDisk.artist)) << c.name;
        EXPECT_EQ(onDisk, c.expected) << c.name;
    }
}
