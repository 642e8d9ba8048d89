/*
 * Runs the command-line program on prepared MP3 files and checks its exit status, printed lines,
 * reports and audio output. The fixture supplies paths to shared source files, while reports and
 * converted files go into a TempDir of the test at hand. One cut-off file links several tests: the
 * same damage at frame 47, byte 19643, is expected in the printed details, in JSON and in CSV. A
 * plain run still calls that file OK, and --deep turns it into a corrupt one, which also changes
 * the exit status and what convert writes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "cli/CliRunner.h"

using namespace trackmend::test;

namespace {

class DiagnosisCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixtures = Mp3Fixtures::get();
        // GTEST_FAIL returns from SetUp, and googletest skips the test body after a fatal failure
        // there, so file() is not reached with a null pointer.
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
    }
    std::string file(const std::string& name) const { return fixtures->file(name); }
    // In the test bodies this member is found before a readText from the namespace. It copies the
    // bytes unchanged, so the checks on line endings see what was written.
    static std::string readText(const std::string& path)
    {
        auto bytes = readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }

    const Mp3Fixtures* fixtures = nullptr;
};

// Detail lines are indented by 16 spaces, twice the 8 in front of "===>", which tells them apart
// from a file's own two lines.
const std::string kDetail(16, ' ');

}  // namespace

TEST_F(DiagnosisCli, DetailsFollowEachFileAndDeepDamageMakesItCorrupt)
{
    const std::string args = " " + quote(file("cbr44.mp3")) + " " + quote(file("truncated.mp3"));
    const auto walk = runCli("analyze --jobs 1" + args);
    const auto details = runCli("analyze --jobs 1 --details" + args);
    const auto deep = runCli("analyze --jobs 1 --deep --details" + args);
    const auto deepJobs = runCli("analyze --jobs 3 --deep --details" + args);
    EXPECT_EQ(walk.status, 0);
    // The walk's lines stay; the details come after each file's two lines.
    const std::string truncatedLines = file("truncated.mp3") + "\n        ===> File OK! 128 kbit/s 44.1 kHz MPEG Layer: III\n";
    EXPECT_NE(walk.out.find(truncatedLines), std::string::npos);
    // rfind with position 0 is a "starts with" test. The prefix is the walk's output up to the
    // second path, so it holds just the first file's lines.
    EXPECT_EQ(details.out.rfind(walk.out.substr(0, walk.out.find(file("truncated.mp3"))), 0), 0u);
    EXPECT_NE(details.out.find(truncatedLines + kDetail + "at 00:00.000 (byte 0, frame 0): the VBR header counts"),
              std::string::npos)
        << details.out;
    // The numbers fit together: frame 0 is the header frame and adds no time, so frame 47 starts
    // after 46 audio frames, 46 * 1152 / 44100 = 1.201 s. The file ends at 19643 + 357 = 20000
    // bytes, 61 short of the whole frame.
    EXPECT_NE(details.out.find(kDetail + "at 00:01.201 (byte 19643, frame 47): the last frame is cut short: 357 of its 418 bytes are there\n"),
              std::string::npos)
        << details.out;
    // With --deep the damage makes the file corrupt: the lines of a walk that gave 0.
    EXPECT_EQ(deep.status, 1);
    EXPECT_NE(deep.out.find(file("truncated.mp3") + "\n        ===> FILE CORRUPT!!!  Please repair or convert.\n" + kDetail),
              std::string::npos)
        << deep.out;
    // Three jobs must print the same text as one, so the order of the files may not depend on
    // which is finished first.
    EXPECT_EQ(deepJobs.out, deep.out);
    const auto german = runCli("analyze --lang de --details " + quote(file("truncated.mp3")));
    EXPECT_NE(german.out.find(kDetail + "bei 00:01.201 (Byte 19643, Frame 47): das letzte Frame ist abgeschnitten"),
              std::string::npos)
        << german.out;
}

TEST_F(DiagnosisCli, ReportFormsByExtension)
{
    TempDir scratch;
    const std::string args = " " + quote(file("cbr44.mp3")) + " " + quote(file("truncated.mp3")) + " " + quote(file("text.mp3"));
    // The upper-case extension must still select JSON. Both runs end with 1 even without --deep,
    // because text.mp3 is corrupt in either.
    ASSERT_EQ(runCli("analyze --deep --report " + quote(scratch.file("r.JSON")) + args).status, 1);
    ASSERT_EQ(runCli("analyze --report " + quote(scratch.file("r.csv")) + args).status, 1);

    const std::string json = readText(scratch.file("r.JSON"));
    EXPECT_EQ(json.find('\r'), std::string::npos);
    EXPECT_EQ(json.back(), '\n');
    EXPECT_EQ(json.rfind("{\n  \"program\": \"trackmend\",\n  \"version\": ", 0), 0u);
    // ordered_json keeps the keys in file order; plain nlohmann::json would sort them and the
    // order checks below would fail.
    const auto doc = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"program", "version", "run", "deep", "interrupted", "files"}));
    EXPECT_EQ(doc["run"], "analysis");
    EXPECT_EQ(doc["deep"], true);
    ASSERT_EQ(doc["files"].size(), 3u);
    const auto& ok = doc["files"][0];
    std::vector<std::string> fileKeys;
    for (const auto& [key, value] : ok.items())
        fileKeys.push_back(key);
    EXPECT_EQ(fileKeys, (std::vector<std::string>{"path", "verdict", "result", "lines", "stream", "problems"}));
    EXPECT_EQ(ok["verdict"], "ok");
    EXPECT_EQ(ok["result"], 1);
    EXPECT_EQ(ok["stream"]["sample_rate"], 44100);
    EXPECT_EQ(ok["stream"]["layer"], 3);
    EXPECT_EQ(ok["stream"]["version"], "MPEG-1");
    EXPECT_TRUE(ok["problems"].empty());
    const auto& cut = doc["files"][1];
    EXPECT_EQ(cut["verdict"], "corrupt");
    // The same number as for the intact file above, so the verdict has to be read to learn of
    // damage found by --deep.
    EXPECT_EQ(cut["result"], 1);
    EXPECT_EQ(cut["lines"][1], "        ===> FILE CORRUPT!!!  Please repair or convert.");
    // The cut comes last in the list; the details of this file also name a header mismatch at
    // frame 0.
    const auto& last = cut["problems"].back();
    EXPECT_EQ(last["kind"], "truncated");
    EXPECT_EQ(last["severity"], "damage");
    EXPECT_EQ(last["frame"], 47);
    EXPECT_EQ(last["byte"], 19643);
    EXPECT_EQ(doc["files"][2]["verdict"], "corrupt");
    EXPECT_TRUE(doc["files"][2]["stream"].is_null());

    const std::string csv = readText(scratch.file("r.csv"));
    // A file without problems still gets one row, with the seven columns after the verdict left
    // empty. Rows end in CRLF here, whereas the JSON may hold no carriage return.
    EXPECT_EQ(csv.rfind("path,verdict,kind,severity,time_ms,byte,frame,bytes,text\r\n" + file("cbr44.mp3") +
                            ",ok,,,,,,,\r\n",
                        0),
              0u)
        << csv;
    // This report was made without --deep, so the verdict is ok although the row's severity is
    // damage. 1201 is 00:01.201 in milliseconds.
    EXPECT_NE(csv.find(file("truncated.mp3") + ",ok,truncated,damage,1201,19643,47,357,the last frame is cut short: 357 of its 418 bytes are there\r\n"),
              std::string::npos)
        << csv;

    // An unknown extension is refused with status 2 and nothing on standard output, so no file's
    // result is printed first.
    const auto refused = runCli("analyze --report " + quote(scratch.file("r.xml")) + args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(".txt, .json or .csv"), std::string::npos);
}

TEST_F(DiagnosisCli, NamesThatAreNotUtf8KeepTheirBytes)
{
    TempDir scratch;
    // A lone 0xE9 followed by a dot is not valid UTF-8, so this name cannot go into a JSON string
    // as it is.
    const std::string odd = scratch.file("caf\xE9.mp3");
    writeFile(odd, readFile(file("cbr44.mp3")));
    ASSERT_EQ(runCli("analyze --report " + quote(scratch.file("r.json")) + " " + quote(odd)).status, 0);
    const auto doc = nlohmann::json::parse(readText(scratch.file("r.json")));
    const std::string bytes = doc["files"][0]["path_bytes"];
    // Sixteen hex digits are the last eight bytes of the path: 63 61 66 e9 2e 6d 70 33, which is
    // "caf", the raw 0xE9 and ".mp3".
    EXPECT_EQ(bytes.substr(bytes.size() - 16), "636166e92e6d7033");
    // The readable path has U+FFFD (EF BF BD) in place of the bad byte, so only path_bytes can
    // lead back to the file.
    EXPECT_NE(doc["files"][0]["path"].get<std::string>().find("caf\xEF\xBF\xBD.mp3"), std::string::npos);
}

TEST_F(DiagnosisCli, ConvertDeepTakesDamageForACorruptFile)
{
    // Separate destinations, so that the WAV of the first run cannot be mistaken for output of the
    // deep one.
    TempDir plain;
    TempDir deep;
    const std::string source = quote(file("truncated.mp3"));
    const auto walked = runCli("convert --no-corrupt --dest " + quote(plain.path()) + " " + source);
    EXPECT_EQ(walked.status, 0);
    EXPECT_TRUE(std::filesystem::exists(plain.file("truncated.wav")));
    const auto checked = runCli("convert --deep --no-corrupt --dest " + quote(deep.path()) + " --report " +
                                quote(deep.file("r.json")) + " " + source);
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, file("truncated.mp3") + "\n        ===> FILE CORRUPT!!!  Please repair or convert.\n");
    EXPECT_FALSE(std::filesystem::exists(deep.file("truncated.wav")));
    const auto doc = nlohmann::ordered_json::parse(readText(deep.file("r.json")));
    EXPECT_EQ(doc["run"], "conversion");
    const auto& f = doc["files"][0];
    EXPECT_EQ(f["verdict"], "corrupt");
    EXPECT_EQ(f["outcome"], "not-converted");
    // The key must be present with a null value: doc is const, and looking up a missing key in a
    // const object is not allowed.
    EXPECT_TRUE(f["output"].is_null());
    EXPECT_EQ(f["problems"].back()["kind"], "truncated");
}

namespace {

// Two streams joined (44.1 kHz, then 48 kHz): convert and decode give exactly the first
// stream's audio, as they give it for that file alone, and the report names the change.
TEST_F(DiagnosisCli, JoinedStreamsGiveTheFirstStreamsAudioOnly)
{
    TempDir dir;
    std::vector<unsigned char> joined = readFile(file("cbr44.mp3"));
    // Taken before the second stream is appended, so it is the offset at which that stream begins.
    const auto firstBytes = static_cast<std::int64_t>(joined.size());
    const auto second = readFile(file("cbr48.mp3"));
    joined.insert(joined.end(), second.begin(), second.end());
    std::filesystem::create_directories(dir.file("in"));
    std::filesystem::create_directories(dir.file("alone"));
    std::filesystem::create_directories(dir.file("out"));
    std::filesystem::create_directories(dir.file("ref"));
    writeFile(dir.file("in/song.mp3"), joined);
    // The lone copy has the same file name as the joined one, so both conversions write a song.wav
    // and differ only in folder.
    std::filesystem::copy_file(file("cbr44.mp3"), dir.file("alone/song.mp3"));

    CliResult result = runCli("convert --dest " + quote(dir.file("out")) + " --report " + quote(dir.file("r.json")) +
                              " " + quote(dir.file("in/song.mp3")));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("successful"), std::string::npos) << result.out;
    ASSERT_EQ(runCli("convert --dest " + quote(dir.file("ref")) + " " + quote(dir.file("alone/song.mp3"))).status, 0);
    EXPECT_EQ(readFile(dir.file("out/song.wav")), readFile(dir.file("ref/song.wav")));

    const auto report = nlohmann::json::parse(readText(dir.file("r.json")));
    bool listed = false;
    // Other problems may be listed too; what counts is that a format-change is among them and
    // points to the second stream's first byte.
    for (const auto& p : report["files"][0]["problems"])
        if (p["kind"] == "format-change") {
            listed = true;
            EXPECT_EQ(p["byte"].get<std::int64_t>(), firstBytes);
        }
    EXPECT_TRUE(listed) << report.dump();

    for (const char* gapless : {"", " --no-gapless"}) {
        CliResult decoded = runCli(std::string("decode") + gapless + " " + quote(dir.file("in/song.mp3")));
        CliResult alone = runCli(std::string("decode") + gapless + " " + quote(dir.file("alone/song.mp3")));
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        // Comparing inside EXPECT_TRUE keeps raw audio out of a failure message, which gives the
        // two sizes instead.
        EXPECT_TRUE(decoded.out == alone.out) << gapless << ": " << decoded.out.size() << " bytes, alone "
                                              << alone.out.size();
    }
}

}  // namespace
