// trackmend-cli repair on damaged copies of encoded files: the lines and exit statuses, the
// mended files, --dest and --backup, the manifest and --undo, the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "cli/CliRunner.h"
#include "mpeg/SilentFrame.h"
#include "platform/FileOps.h"

namespace trackmend::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Gives each test a fresh folder with one repairable, one clean and one unrepairable file. Without
// the encoding tools the tests are skipped, not failed.
class RepairCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Mp3Fixtures* fixtures = Mp3Fixtures::get();
        if (!fixtures)
            GTEST_SKIP() << "lame and sox are needed to make the test files";
        clean = readFile(fixtures->file("cbr44.mp3"));
        // Steps over 30 frames by their own headers, starting at byte 0, so the clean file has to
        // begin with a frame. The four header bytes are joined with the first as the highest; it
        // is widened first because FF shifted by 24 does not fit a signed int.
        std::size_t at = 0;
        for (int n = 0; n < 30; ++n)
            at += mpeg::frameLengthOf(static_cast<std::uint32_t>(clean[at]) << 24 | clean[at + 1] << 16 |
                                      clean[at + 2] << 8 | clean[at + 3]);
        junkAt = at;
        junk.assign(clean.begin(), clean.begin() + static_cast<long>(at));
        // The pattern holds no false frame start: FF is followed by FF + 13 = 0C modulo 256, which
        // lacks the set top bits of a sync word, and the last byte is 5E.
        for (int i = 0; i < 500; ++i)
            junk.push_back(static_cast<unsigned char>(i * 13 + 7));
        junk.insert(junk.end(), clean.begin() + static_cast<long>(at), clean.end());
        ::mkdir(dir.file("in").c_str(), 0755);
        ::mkdir(dir.file("out").c_str(), 0755);
        ::mkdir(dir.file("backup").c_str(), 0755);
        // The letters in front of the names give the order in which the tests expect the files of
        // the folder.
        writeFile(dir.file("in/a-junk.mp3"), junk);
        writeFile(dir.file("in/b-clean.mp3"), clean);
        // Two streams of different rates joined.
        Bytes joined = clean;
        Bytes other = readFile(fixtures->file("cbr48.mp3"));
        joined.insert(joined.end(), other.begin(), other.end());
        writeFile(dir.file("in/c-joined.mp3"), joined);
    }

    TempDir dir;
    Bytes clean, junk;
    std::size_t junkAt = 0;
};

TEST_F(RepairCliTest, DestinationGetsTheMendedCopies)
{
    CliResult r = runCli("repair --dest " + quote(dir.file("out")) + " --report " + quote(dir.file("r.json")) +
                         " --details " + quote(dir.file("in")));
    EXPECT_EQ(r.status, 1) << r.err;   // the joined file cannot be repaired
    const std::string in = dir.file("in");
    // Frame 30 counts the header frame, so 29 audio frames play before the junk: 29 * 1152 / 44100
    // = 0.757 seconds. The details of the joined file are copied from the output itself, so their
    // wording is left open while all text before them is fixed.
    EXPECT_EQ(r.out, in + "/a-junk.mp3\n        ===> Repaired (1 mend).\n"
                          "                at 00:00.757 (byte " + std::to_string(junkAt) +
                          ", frame 30): junk removed (500 bytes)\n" +
                         in + "/b-clean.mp3\n        ===> Nothing to repair.\n" + in +
                         "/c-joined.mp3\n        ===> Not repairable: two streams of different formats joined\n" +
                         r.out.substr(r.out.find("                ", r.out.find("c-joined"))));
    // Taking out exactly the 500 inserted bytes gives back the clean file, byte for byte.
    EXPECT_EQ(readFile(dir.file("out/a-junk.mp3")), clean);
    EXPECT_EQ(readFile(dir.file("in/a-junk.mp3")), junk);      // the source is never written
    EXPECT_FALSE(fileSize(dir.file("out/b-clean.mp3")));        // nothing to repair: no copy
    EXPECT_FALSE(fileSize(dir.file("out/c-joined.mp3")));

    auto doc = nlohmann::json::parse(readText(dir.file("r.json")));
    EXPECT_EQ(doc["run"], "repair");
    ASSERT_EQ(doc["files"].size(), 3u);
    const auto& a = doc["files"][0];
    EXPECT_EQ(a["outcome"], "repaired");
    EXPECT_EQ(a["output"], dir.file("out") + "/a-junk.mp3");
    EXPECT_EQ(a["verified"], true);
    EXPECT_EQ(a["music_crc"], "kept");
    // Asserted, because the next lines index the first mend.
    ASSERT_EQ(a["mends"].size(), 1u);
    EXPECT_EQ(a["mends"][0]["kind"], "lost-sync");
    EXPECT_EQ(a["mends"][0]["byte"], junkAt);   // frame 30; 29 audio frames before it
    EXPECT_EQ(a["mends"][0]["bytes"], 500);
    EXPECT_EQ(doc["files"][1]["outcome"], "nothing-to-repair");
    EXPECT_EQ(doc["files"][2]["outcome"], "not-repairable");
    EXPECT_TRUE(doc["files"][2]["output"].is_null());
}

TEST_F(RepairCliTest, InPlaceAndUndo)
{
    const std::string file = dir.file("in/a-junk.mp3");
    CliResult r = runCli("repair --backup " + quote(dir.file("backup")) + " " + quote(file));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(file), clean);
    EXPECT_EQ(readFile(dir.file("backup/a-junk.mp3")), junk);
    const std::size_t at = r.err.find("Manifest: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // "Manifest: " has ten characters; the path runs from there to the end of the line.
    const std::string manifest = r.err.substr(at + 10, r.err.find('\n', at) - at - 10);

    CliResult undo = runCli("repair --undo " + quote(manifest));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, file + "\n        ===> Restored.\n");
    EXPECT_EQ(readFile(file), junk);

    // Repaired again, then edited: undo refuses it, naming it, and leaves it alone.
    r = runCli("repair --backup " + quote(dir.file("backup")) + " " + quote(file));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at2 = r.err.find("Manifest: ");
    const std::string manifest2 = r.err.substr(at2 + 10, r.err.find('\n', at2) - at2 - 10);
    // A second run must not reuse the first manifest's name, or the record of the first run would
    // be overwritten.
    EXPECT_NE(manifest2, manifest);
    Bytes edited = clean;
    // Flipping one bit keeps the size, so a comparison of sizes alone would miss this edit.
    edited[edited.size() - 1] ^= 1;
    writeFile(file, edited);
    undo = runCli("repair --undo " + quote(manifest2));
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.out, file + "\n        ===> Not restored: the file was changed after the repair.\n");
    EXPECT_EQ(readFile(file), edited);
}

TEST_F(RepairCliTest, FilesRepairedSideBySideAreAllInTheManifest)
{
    // Every worker adds its file to the one manifest: none may be lost, or its undo is.
    ::mkdir(dir.file("many").c_str(), 0755);
    for (int n = 0; n < 12; ++n)
        writeFile(dir.file("many/" + std::to_string(n) + ".mp3"), junk);
    // Twelve files for four workers, so workers take several files and add to the manifest while
    // others are running.
    CliResult r = runCli("repair --jobs 4 --backup " + quote(dir.file("backup")) + " " + quote(dir.file("many")));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.err.find("Manifest: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string manifest = r.err.substr(at + 10, r.err.find('\n', at) - at - 10);
    EXPECT_EQ(nlohmann::json::parse(readText(manifest))["files"].size(), 12u);
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(readFile(dir.file("many/" + std::to_string(n) + ".mp3")), clean) << n;

    CliResult undo = runCli("repair --undo " + quote(manifest));
    EXPECT_EQ(undo.status, 0) << undo.err;
    // Restoring all twelve shows that the manifest entries are usable and not just present in the
    // right number.
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(readFile(dir.file("many/" + std::to_string(n) + ".mp3")), junk) << n;
}

TEST_F(RepairCliTest, RefusedArguments)
{
    const std::string file = quote(dir.file("in/a-junk.mp3"));
    // In order: no place for the result, two places at once, a destination folder that does not
    // exist, a report extension that is not known, an undo of a file that is no manifest, and an
    // undo with a further file.
    for (const std::string& args : {"repair " + file, "repair --dest " + quote(dir.file("out")) + " --backup " +
                                                           quote(dir.file("backup")) + " " + file,
                                    "repair --dest " + quote(dir.file("missing")) + " " + file,
                                    "repair --dest " + quote(dir.file("out")) + " --report x.log " + file,
                                    "repair --undo " + quote(dir.file("in/b-clean.mp3")),
                                    "repair --undo " + quote(dir.file("in/b-clean.mp3")) + " " + file}) {
        CliResult r = runCli(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    // None of the refused runs may have touched the source.
    EXPECT_EQ(readFile(dir.file("in/a-junk.mp3")), junk);
}

}  // namespace
}  // namespace trackmend::test
