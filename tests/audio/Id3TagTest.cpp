// Title and artist from ID3 tags written by common taggers, in ID3v2.3 and v2.4 and every
// text encoding; files without a tag or with a damaged one; writing back.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "cli/CliRunner.h"
#include "mpeg/MpegFixtures.h"

namespace {

using namespace trackmend::test;
using trackmend::test::dec::decodeAll;
using trackmend::test::dec::makeLayer2File;

// Puts tags on short audio files with mutagen, ffmpeg and id3v2, then checks what the "info"
// command and CAudioMpegFile make of them. The fixture makes one untagged Layer II file and
// decodes it once; tests tag copies of it and compare their decode with that reference, which
// shows that tag bytes are not taken for audio. Text is compared as UTF-8 whatever encoding the
// tag uses. The Python helper reuses one script and one output file, so its output must be read
// before the next call.
const char* kPython = "/usr/bin/python3";

bool haveMutagen()
{
    // Only the exit status counts; both output streams are discarded so that a failed import
    // leaves no traceback in the test log.
    return runCommand(std::string(kPython) + " -c 'import mutagen' >/dev/null 2>&1") == 0;
}

// Runs a Python snippet with mutagen: sys.argv[1] is the file, then `more` (shell words);
// its output lands in tag.out.
int mutagen(const TempDir& dir, const std::string& path, const std::string& code, const std::string& more = "")
{
    // The snippet goes into a file, so its quotes and line breaks need no shell escaping. `more`
    // reaches the shell as it is, so callers must quote each word themselves.
    std::string script = dir.file("tag.py");
    writeFile(script, std::vector<unsigned char>(code.begin(), code.end()));
    return runCommand(std::string(kPython) + " '" + script + "' " + quote(path) + " " + more + " > '" +
                      dir.file("tag.out") + "' 2>&1");
}

std::string field(const std::string& infoOutput, const std::string& key)
{
    std::string prefix = key + ": ";
    // The leading line break ties the key to the start of a line, so "title" cannot match inside
    // another key or a value. A key on the very first line of the output is not found.
    std::size_t at = infoOutput.find("\n" + prefix);
    if (at == std::string::npos)
        return "<missing>";
    at += 1 + prefix.size();
    // On a last line without a line break, find gives npos and the count becomes huge; substr then
    // cuts it to the end of the string.
    return infoOutput.substr(at, infoOutput.find('\n', at) - at);
}

class Id3Tags : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // m_plain and m_clean being filled.
        auto made = makeLayer2File(m_dir.path(), "plain.mp2", 1.0);
        if (!made)
            GTEST_FAIL() << "sox and twolame are needed for these fixtures (scripts/setup installs the tools)";
        m_plain = *made;
        m_clean = decodeAll(m_plain);
    }
    std::string copy(const std::string& name)
    {
        std::string path = m_dir.file(name);
        writeFile(path, readFile(m_plain));
        return path;
    }

    TempDir m_dir;
    std::string m_plain;
    std::vector<unsigned char> m_clean;
};

TEST_F(Id3Tags, TaggersVersionsAndEncodings)
{
    struct Case {
        std::string name;
        std::string tool;        // "mutagen", "ffmpeg" or "id3v2"
        std::string command;     // mutagen: version and encoding; others: the command
        std::string title;
        std::string artist;
    };
    const std::string tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";   // two CJK characters in UTF-8
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x9F"
    // "e" written as one would read the "e" as part of the number.
    const std::vector<Case> cases = {
        {"m24utf8", "mutagen", "4,3", "Gr\xC3\xBC\xC3\x9F" "e " + tokyo, "Zo\xC3\xAB"},
        {"m24utf16", "mutagen", "4,1", "Utf16 " + tokyo, "\xC3\x89" "dith"},
        {"m24utf16be", "mutagen", "4,2", "Big " + tokyo, "Endian"},
        {"m23utf16", "mutagen", "3,1", "Drei " + tokyo, "Vier"},
        {"m23latin1", "mutagen", "3,0", "Caf\xC3\xA9 Noir", "Se\xC3\xB1or"},
        {"ff4", "ffmpeg", "4", "Vier " + tokyo, "K\xC3\xB6ln"},
        {"ff3", "ffmpeg", "3", "Drei " + tokyo, "Z\xC3\xBCrich"},
        {"id3v2tool", "id3v2", "", "Gr\xC3\xBC\xC3\x9F" "e", "Plain Artist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        if (c.tool == "mutagen") {
            if (!haveMutagen()) {
                // A missing tool fails its own cases without ending the test, so the cases of the
                // other tools still run.
                ADD_FAILURE() << "mutagen is needed (scripts/setup installs the tools)";
                continue;
            }
            path = copy(c.name + ".mp2");
            // "4,3" splits into version "4" and encoding "3". The encoding is ID3's own number: 0
            // is Latin-1, 1 UTF-16 with a byte order mark, 2 big-endian UTF-16 and 3 UTF-8.
            std::string version = c.command.substr(0, 1);
            std::string encoding = c.command.substr(2);
            ASSERT_EQ(mutagen(m_dir, path,
                              "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1\n"
                              "t = ID3()\n"
                              "t.add(TIT2(encoding=" + encoding + ", text=[sys.argv[2]]))\n"
                              "t.add(TPE1(encoding=" + encoding + ", text=[sys.argv[3]]))\n"
                              "t.save(sys.argv[1], v2_version=" + version + ")\n",
                              quote(c.title) + " " + quote(c.artist)),
                      0);
        } else if (c.tool == "ffmpeg") {
            if (!haveProgram("ffmpeg")) {
                ADD_FAILURE() << "ffmpeg is needed (scripts/setup installs the tools)";
                continue;
            }
            // The MP3 muxer takes Layer III only: a short Layer III file carries this tag.
            path = m_dir.file(c.name + ".mp3");
            ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame "
                                 "-b:a 128k -id3v2_version " + c.command + " -metadata title=" + quote(c.title) +
                                 " -metadata artist=" + quote(c.artist) + " -y " + quote(path)),
                      0);
        } else {
            if (!haveProgram("id3v2")) {
                ADD_FAILURE() << "id3v2 is needed (scripts/setup installs the tools)";
                continue;
            }
            // The title is given in the command as octal escapes: \374 is 0xFC and \337 is 0xDF,
            // the Latin-1 forms of the two letters that c.title holds as UTF-8. The artist is
            // plain ASCII, the same in both, and is passed straight from the case.
            path = copy(c.name + ".mp2");
            // id3v2 writes ID3v2.3 in Latin-1: hand it Latin-1 bytes.
            ASSERT_EQ(runCommand("id3v2 -t \"$(printf 'Gr\\374\\337e')\" -a " + quote(c.artist) + " " + quote(path) +
                                 " >/dev/null"),
                      0);
        }
        CliResult result = runCli("info " + quote(path));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(field(result.out, "title"), c.title);
        EXPECT_EQ(field(result.out, "artist"), c.artist);
        // The ffmpeg cases carry their own Layer III sine tone, so neither the layer nor the
        // reference decode applies to them.
        if (c.tool != "ffmpeg") {
            EXPECT_EQ(field(result.out, "layer"), "II");
            EXPECT_EQ(decodeAll(path), m_clean);
        }
    }
}

TEST_F(Id3Tags, NoTagGivesEmptyFields)
{
    CliResult result = runCli("info " + quote(m_plain));
    EXPECT_EQ(result.status, 0);
    // Matching the whole passage also fixes the order of the two lines and the blank line after
    // them, which field() would not show.
    EXPECT_NE(result.out.find("\ntitle: \nartist: \n\n"), std::string::npos) << result.out;
}

TEST_F(Id3Tags, DamagedTagLeavesTheAudioReadable)
{
    if (!haveMutagen())
        GTEST_FAIL() << "mutagen is needed (scripts/setup installs the tools)";
    std::string path = copy("damaged.mp2");
    ASSERT_EQ(mutagen(m_dir, path,
                      "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1, APIC\n"
                      "t = ID3()\nt.add(TIT2(encoding=3, text=['Damaged']))\n"
                      "t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='', data=bytes(4000)))\n"
                      "t.save(sys.argv[1], v2_version=4)\n"),
              0);
    auto bytes = readFile(path);
    // Frame sizes torn apart inside the tag, sync-like bytes across the picture; the tag's
    // own size stays.
    for (std::size_t i = 14; i < 18; ++i)
        bytes[i] = 0x7F;
    for (std::size_t i = 200; i + 2 < 3000; i += 3) {
        // 0xFF 0xFD is how an MPEG-1 Layer II frame without a checksum begins, the layer of the
        // real audio. A search for frames that entered the tag would meet believable starts every
        // three bytes.
        bytes[i] = 0xFF;
        bytes[i + 1] = 0xFD;
    }
    writeFile(path, bytes);
    CliResult result = runCli("info " + quote(path));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(field(result.out, "layer"), "II");
    EXPECT_EQ(decodeAll(path), m_clean);
}

TEST_F(Id3Tags, UpdateInformationReplacesTitleAndArtist)
{
    if (!haveMutagen())
        GTEST_FAIL() << "mutagen is needed (scripts/setup installs the tools)";
    std::string path = copy("update.mp2");
    ASSERT_EQ(mutagen(m_dir, path,
                      "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1, TALB\n"
                      "t = ID3()\nt.add(TIT2(encoding=3, text=['Old title']))\n"
                      "t.add(TPE1(encoding=3, text=['Old artist']))\nt.add(TALB(encoding=3, text=['Album']))\n"
                      "t.save(sys.argv[1], v2_version=4, v1=2)\n"),
              0);
    // v1=2 makes mutagen add an ID3v1 tag, which fills the last 128 bytes. Its presence is
    // confirmed here because the later check for its removal would otherwise prove nothing.
    ASSERT_EQ(std::memcmp(readFile(path).data() + readFile(path).size() - 128, "TAG", 3), 0);

    CAudioMpegFile file;
    file.SetFileName(path);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetTitle(), "Old title");
    file.SetTitle("Neuer Titel \xC3\xBC");
    file.SetArtist("Neue K\xC3\xBCnstlerin");
    file.UpdateInformation();
    // This asks the same object, which may answer from memory; the file itself is checked through
    // mutagen and a second CAudioMpegFile below.
    EXPECT_EQ(file.GetTitle(), "Neuer Titel \xC3\xBC");

    ASSERT_EQ(mutagen(m_dir, path,
                      "import sys\nfrom mutagen.id3 import ID3\n"
                      "t = ID3(sys.argv[1])\n"
                      "for k in ('TIT2', 'TPE1', 'TALB'):\n"
                      "    print(k, len(t.getall(k)), '|'.join(t.getall(k)[0].text))\n"
                      "print('version', t.version[1])\n"),
              0);
    // A count of 1 shows that the new text replaced the old frame and was not added beside it. The
    // album, never set here, must survive, and the tag that began as v2.4 is now v2.3.
    EXPECT_EQ(readText(m_dir.file("tag.out")),
              "TIT2 1 Neuer Titel \xC3\xBC\nTPE1 1 Neue K\xC3\xBCnstlerin\nTALB 1 Album\nversion 3\n");
    auto bytes = readFile(path);
    EXPECT_NE(std::memcmp(bytes.data() + bytes.size() - 128, "TAG", 3), 0);   // ID3v1 removed
    // Rewriting the tag in front and dropping the one at the end must leave the audio between them
    // unchanged.
    EXPECT_EQ(decodeAll(path), m_clean);

    CAudioMpegFile again;
    again.SetFileName(path);
    ASSERT_TRUE(again.IsValid());
    EXPECT_EQ(again.GetArtist(), "Neue K\xC3\xBCnstlerin");
}

}  // namespace
