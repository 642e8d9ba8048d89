// The tag module is loaded on first use from the first place that holds it; without it,
// tags are neither read nor written and nothing else changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "audio/CId3Tag.h"
#include "platform/SharedLibrary.h"

using namespace trackmend::test;

namespace {

// Audio-like bytes and an ID3v1 tag with title "Song" and artist "Band".
std::vector<unsigned char> taggedBytes()
{
    std::vector<unsigned char> bytes(3000, 0xAB);
    std::vector<unsigned char> tag(128, 0);
    const std::string fields = std::string("TAG") + "Song" + std::string(26, '\0') + "Band";
    std::copy(fields.begin(), fields.end(), tag.begin());
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    return bytes;
}

}  // namespace

TEST(Id3Module, FoundBesideTheProgramOrInTheBuildTree)
{
    const std::vector<std::string> candidates = CId3Tag::ModuleCandidates();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], trackmend::executableFolder() + "/trackmend-id3.so");
    EXPECT_EQ(candidates[1], trackmend::executableFolder() + "/" TRACKMEND_MODULE_FROM_BINDIR "/trackmend-id3.so");
    EXPECT_TRUE(CId3Tag::Default().IsLoaded()) << CId3Tag::Default().GetLoadFailure();

    // A candidate that is missing or is no module is passed over for the next one.
    TempDir dir;
    writeFile(dir.file("trackmend-id3.so"), {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const CId3Tag tags({dir.file("missing.so"), dir.file("trackmend-id3.so"), candidates.back()});
    EXPECT_TRUE(tags.IsLoaded());
    EXPECT_EQ(tags.GetLoadFailure(), "");

    const std::vector<unsigned char> bytes = taggedBytes();
    std::string title, artist;
    EXPECT_TRUE(tags.ReadMemory(bytes.data(), bytes.size(), title, artist));
    EXPECT_EQ(title, "Song");
    EXPECT_EQ(artist, "Band");
}

TEST(Id3Module, WithoutTheModuleTagsAreNeitherReadNorWritten)
{
    TempDir dir;
    writeFile(dir.file("trackmend-id3.so"), {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const CId3Tag tags({dir.file("missing.so"), dir.file("trackmend-id3.so")});
    EXPECT_FALSE(tags.IsLoaded());
    // Each candidate's reason is told.
    EXPECT_NE(tags.GetLoadFailure().find("missing.so"), std::string::npos) << tags.GetLoadFailure();
    EXPECT_NE(tags.GetLoadFailure().find("; "), std::string::npos) << tags.GetLoadFailure();

    const std::vector<unsigned char> bytes = taggedBytes();
    const std::string path = dir.file("song.mp3");
    writeFile(path, bytes);
    std::string title = "stale", artist = "stale";
    EXPECT_FALSE(tags.ReadFile(path, title, artist));
    EXPECT_EQ(title, "");
    EXPECT_EQ(artist, "");
    title = artist = "stale";
    EXPECT_FALSE(tags.ReadMemory(bytes.data(), bytes.size(), title, artist));
    EXPECT_EQ(title + artist, "");

    EXPECT_FALSE(tags.WriteFile(path, "New", "Names"));
    EXPECT_EQ(readFile(path), bytes);
}
