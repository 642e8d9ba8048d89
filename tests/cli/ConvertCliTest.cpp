/*
 * Runs the convert and decode commands of the built program and checks the WAV files they write as
 * closely as their lines and status. Many tests compare two runs with each other: one job with
 * several, a file converted alone with the same file in company, or a levelled file with an
 * unlevelled one scaled by hand. Others set obstacles such as a size limit, a tiny file system, a
 * link under the output's name or a signal, then list the destination to show that nothing was
 * left or replaced. Where limits or signals are needed, a bash command stands in for runCli().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <algorithm>
#include <cstring>

#include "GaplessFixtures.h"
#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "audio/CAudioWaveFile.h"
#include "cli/CliRunner.h"
#include "mpeg/MpegFixtures.h"

using namespace trackmend::test;
namespace fs = std::filesystem;

namespace {

class ConvertCli : public ::testing::Test {
protected:
    // Fails instead of skipping when the tools are missing. The failure is fatal, so no test body
    // runs with a null pointer.
    void SetUp() override
    {
        fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
    }
    std::string file(const std::string& name) const { return fixtures->file(name); }
    // Gives one "name:size" line for each entry, so two folders can be compared as text. The
    // iterator promises no order, hence the sort. Sub-folders are named but not entered, and equal
    // sizes do not prove equal content.
    static std::string listing(const std::string& dir)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string() + ":" +
                            (entry.is_directory() ? std::string("folder") : std::to_string(fs::file_size(entry.path()))));
        std::sort(names.begin(), names.end());
        std::string all;
        for (const auto& n : names)
            all += n + "\n";
        return all;
    }
    const Mp3Fixtures* fixtures = nullptr;
};

}  // namespace

TEST_F(ConvertCli, JobsGiveTheSameFilesAndLines)
{
    // In every levelling mode; the files are one album (one folder), so the album modes
    // measure all of them before any is written.
    for (const std::string mode : {"", " --normalize album", " --normalize loudness", " --normalize album-loudness"}) {
        // Names the levelling mode in any failure inside the loop, which otherwise would not show
        // which of the four runs it came from.
        SCOPED_TRACE(mode);
        TempDir one, many;
        std::string sources;
        for (const char* name : {"cbr44.mp3", "lsf22.mp3", "junk.mp3", "text.mp3", "mono.mp3", "cbr48.mp3", "vbr.mp3"})
            sources += " " + quote(file(name));
        // A single job gives the reference and four jobs the candidate. Separate destinations keep
        // the second run from meeting the first one's files.
        auto a = runCli("convert --jobs 1 --format 1:4" + mode + " --dest " + quote(one.path()) + sources);
        auto b = runCli("convert --jobs 4 --format 1:4" + mode + " --dest " + quote(many.path()) + sources);
        EXPECT_EQ(a.status, 1);
        EXPECT_EQ(b.status, 1);
        std::string expected = a.out;
        // The printed output paths differ only in the destination, so that part is exchanged
        // before comparing. Each search starts at the beginning again and ends only because the
        // new folder's path does not contain the old one.
        for (std::size_t at; (at = expected.find(one.path())) != std::string::npos;)
            expected.replace(at, one.path().size(), many.path());
        EXPECT_EQ(b.out, expected);
        EXPECT_EQ(listing(one.path()), listing(many.path()));
        // junk.wav is on the list because a corrupt source is still converted by default.
        // --no-corrupt is what refuses it, as ExitStatusAndRefusals shows.
        for (const char* name : {"cbr44.wav", "junk.wav", "vbr.wav", "lsf22.wav", "cbr48.wav"})
            EXPECT_EQ(readFile(one.file(name)), readFile(many.file(name))) << name;
        // The closing sentence stays the same when a file failed; only the status of 1 tells of
        // it.
        EXPECT_EQ(a.err, "Conversion Complete\n");
    }
}

TEST_F(ConvertCli, ExitStatusAndRefusals)
{
    TempDir out;
    auto ok = runCli("convert --no-normalize --dest " + quote(out.path()) + " " + quote(file("cbr44.mp3")));
    EXPECT_EQ(ok.status, 0) << ok.err;
    // A success names the file that was written, while a failure names the source, as the next
    // check shows.
    EXPECT_EQ(ok.out, out.file("cbr44.wav") + "\nMP3 to WAV conversion successful!!\n");

    auto german = runCli("convert --lang de --no-corrupt --dest " + quote(out.path()) + " " + quote(file("junk.mp3")));
    EXPECT_EQ(german.status, 1);
    EXPECT_EQ(german.out, file("junk.mp3") + "\n        ===> DATEI DEFEKT!!!  Bitte reparieren oder konvertieren.\n");
    EXPECT_EQ(german.err, "Konvertierung beendet\n");

    // A destination has to be an existing folder. One value names nothing and the other an
    // ordinary file, and both are refused before anything is converted.
    for (const std::string& dest : {out.file("missing"), file("cbr44.mp3")}) {
        auto refused = runCli("convert --dest " + quote(dest) + " " + quote(file("cbr44.mp3")));
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_EQ(runCli("convert " + quote(file("cbr44.mp3"))).status, 2);  // --dest is required
    EXPECT_EQ(runCli("convert --format 1:2 --dest " + quote(out.path()) + " " + quote(file("cbr44.mp3"))).status, 2);
    // The first is no levelling mode. The second is one, but it contradicts --no-normalize, and
    // the program refuses the pair instead of letting one option win.
    for (const std::string levelling : {"--normalize loud", "--normalize loudness --no-normalize"}) {
        auto refused = runCli("convert " + levelling + " --dest " + quote(out.path()) + " " + quote(file("cbr44.mp3")));
        EXPECT_EQ(refused.status, 2) << levelling;
        EXPECT_EQ(refused.out, "") << levelling;
    }
}

TEST_F(ConvertCli, DiskFullLeavesNoPartialFile)
{
    // A file-size limit makes every write past it fail as on a full disk.
    TempDir out;
    // An earlier output under the same name, to show that a failed conversion does not cost the
    // user the old file.
    writeFile(out.file("cbr44.wav"), {'o', 'l', 'd'});
    // bash counts this limit in units of 1024 bytes, so it is 64 KiB, which 16-bit stereo sound at
    // 44.1 kHz fills in about 0.4 s. With XFSZ ignored the write returns an error instead of
    // ending the process, and exec hands that setting on to the program.
    std::string command = "trap '' XFSZ; ulimit -f 64; exec env LC_ALL=C " + quote(TRACKMEND_CLI_PATH) +
                          " convert --no-normalize --dest " + quote(out.path()) + " " + quote(file("cbr44.mp3")) +
                          " " + quote(file("lsf22.mp3")) + " >" + quote(out.file("stdout.txt")) + " 2>/dev/null";
    EXPECT_EQ(runCommand("bash -c " + quote(command)), 1);
    const std::string lines = readText(out.file("stdout.txt"));
    // Both sources have their lines, so one file's failed write does not stop the run from trying
    // the next.
    EXPECT_EQ(lines, file("cbr44.mp3") + "\nCANNOT CONVERT CORRUPT FILE!!!\n" + file("lsf22.mp3") +
                         "\nCANNOT CONVERT CORRUPT FILE!!!\n");
    EXPECT_EQ(readText(out.file("cbr44.wav")), "old");   // the earlier file stays
    // The program's own output was sent into the destination and is counted by its length. Any
    // partial or private file would add a line here.
    EXPECT_EQ(listing(out.path()), "cbr44.wav:3\nstdout.txt:" + std::to_string(lines.size()) + "\n");
}

TEST_F(ConvertCli, LackOfSpaceEndsTheRunWithStatusThree)
{
    // A tiny file system where one is at hand; skip elsewhere.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempDir mount;
    if (runCommand("mount -t tmpfs -o size=256k tmpfs " + quote(mount.path()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    auto result = runCli("convert --dest " + quote(mount.path()) + " " + quote(file("cbr44.mp3")));
    // Unmounted before the checks and before the TempDir goes out of scope, since a folder in use
    // as a mount point cannot be removed.
    runCommand("umount " + quote(mount.path()));
    // Status 3 is for a lack of space noticed before converting. A write that fails halfway
    // belongs to its file and gives 1, as in the size-limit test above.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Not enough disk free space\n");
}

TEST_F(ConvertCli, OutputsNeverTakeAnotherFilesPlace)
{
    // A source "~x.mp3" gives "~x.wav", which was also the normalised copy's name of "x.mp3":
    // with private names each file gets its own audio, at any number of jobs.
    TempDir a, b, alone;
    // The two sources lie in different folders and hold different audio, so an output with the
    // wrong content cannot pass for the right one.
    std::filesystem::copy_file(file("cbr44.mp3"), a.file("~x.mp3"));
    std::filesystem::copy_file(file("mono.mp3"), b.file("x.mp3"));
    // Each file is converted in a run of its own, where no other file can get in its way. These
    // outputs are the reference for the joint runs.
    ASSERT_EQ(runCli("convert --jobs 1 --dest " + quote(alone.path()) + " " + quote(a.file("~x.mp3"))).status, 0);
    ASSERT_EQ(runCli("convert --jobs 1 --dest " + quote(alone.path()) + " " + quote(b.file("x.mp3"))).status, 0);
    for (const char* jobs : {"1", "2", "8"}) {
        TempDir out;
        auto result = runCli("convert --jobs " + std::string(jobs) + " --dest " + quote(out.path()) + " " +
                             quote(a.file("~x.mp3")) + " " + quote(b.file("x.mp3")));
        EXPECT_EQ(result.status, 0) << jobs << result.err;
        EXPECT_EQ(readFile(out.file("~x.wav")), readFile(alone.file("~x.wav"))) << jobs;
        EXPECT_EQ(readFile(out.file("x.wav")), readFile(alone.file("x.wav"))) << jobs;
        // The bytes were compared above; the listing adds that no further file appeared beside the
        // two outputs.
        EXPECT_EQ(listing(out.path()), listing(alone.path())) << jobs;
    }

    // What stands under an output's name: a link is replaced (its file kept), a folder, a
    // link to the source or the source itself keep the output out: a 61229 line with the
    // cause on standard error, exit 1, nothing else changed.
    struct Case {
        const char* name;
        // Puts something under the name song.wav, the output that song.mp3 leads to. It needs both
        // folders because the links point from one into the other.
        std::function<void(const TempDir& src, const TempDir& out)> prepare;
        int status;
        const char* cause;
    } cases[] = {
        {"link to another file", [](const TempDir& src, const TempDir& out) { std::filesystem::create_symlink(src.file("other"), out.file("song.wav")); }, 0, ""},
        {"folder", [](const TempDir&, const TempDir& out) { std::filesystem::create_directory(out.file("song.wav")); }, 1, "Is a directory"},
        {"link to the source", [](const TempDir& src, const TempDir& out) { std::filesystem::create_symlink(src.file("song.mp3"), out.file("song.wav")); }, 1, "it would replace one of the files being read"},
        {"the source itself", [](const TempDir& src, const TempDir& out) { std::filesystem::create_hard_link(src.file("song.mp3"), out.file("song.wav")); }, 1, "it would replace one of the files being read"},
    };
    for (const auto& c : cases) {
        TempDir src, out;
        std::filesystem::copy_file(file("cbr44.mp3"), src.file("song.mp3"));
        writeFile(src.file("other"), {'x'});
        // Called once song.mp3 exists, because a hard link cannot be made to a missing file.
        c.prepare(src, out);
        const auto song = readFile(src.file("song.mp3"));
        // Taken after prepare, so the obstacle itself is part of what must be unchanged.
        const std::string before = listing(out.path());
        auto result = runCli("convert --jobs 2 --dest " + quote(out.path()) + " " + quote(src.file("song.mp3")));
        EXPECT_EQ(result.status, c.status) << c.name << result.err;
        EXPECT_EQ(readFile(src.file("song.mp3")), song) << c.name;
        // Shows that the output replaced the link and was not written through it.
        EXPECT_EQ(readText(src.file("other")), "x") << c.name;
        if (c.status == 0) {
            EXPECT_EQ(result.out, out.file("song.wav") + "\nMP3 to WAV conversion successful!!\n") << c.name;
            // Tests the name itself, as a look at the content would follow a link that had been
            // left in place.
            EXPECT_FALSE(std::filesystem::is_symlink(out.file("song.wav"))) << c.name;
        } else {
            EXPECT_EQ(result.out, src.file("song.mp3") + "\nCANNOT CONVERT CORRUPT FILE!!!\n") << c.name;
            EXPECT_NE(result.err.find(c.cause), std::string::npos) << c.name << ": " << result.err;
            EXPECT_EQ(listing(out.path()), before) << c.name;
        }
    }
}

// Gapless by default in convert and decode; --no-gapless keeps every frame's samples, the
// bytes of earlier versions.
TEST(GaplessCli, DefaultAndNoGapless)
{
    const GaplessFixtures* gapless = GaplessFixtures::get();
    if (!gapless)
        GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
    TempDir out, old;
    const std::string cbr = gapless->file("lame-cbr.mp3");
    // A length of 100003 samples at 48 kHz comes to 100003 × 44100 / 48000, about 91877.8, at 44.1
    // kHz. No whole number fits, so the check below allows a difference of one. It halves the
    // count because the two channels are stored in turn.
    const std::string at48 = gapless->file("lame-48.mp3");
    auto a = runCli("convert --no-normalize --dest " + quote(out.path()) + " " + quote(cbr) + " " + quote(at48));
    ASSERT_EQ(a.status, 0) << a.err;
    auto b = runCli("convert --no-normalize --no-gapless --dest " + quote(old.path()) + " " + quote(cbr));
    ASSERT_EQ(b.status, 0) << b.err;
    const auto source = readWavePcm(gapless->file("s44.wav"));
    const auto converted = readWavePcm(out.file("lame-cbr.wav"));
    EXPECT_EQ(converted.size(), source.size());
    // Equal length alone could hide a cut at the wrong end. A lag of 0 shows that the music also
    // starts at the same sample as in the source.
    EXPECT_EQ(bestLag(source, converted, 2, 2400, 8000), 0);
    // Resampled after the trim: the source's length at 44.1 kHz.
    EXPECT_NEAR(static_cast<double>(readWavePcm(out.file("lame-48.wav")).size()) / 2, 100003.0 * 44100 / 48000, 1.0);
    const auto every = dec::decodeAll(cbr);
    const auto kept = readWavePcm(old.file("lame-cbr.wav"));
    // decodeAll() gives bytes and readWavePcm() gives 16-bit samples, hence the factor of two. The
    // assertion has to hold before memcmp reads that many bytes from both.
    ASSERT_EQ(kept.size() * 2, every.size());
    EXPECT_EQ(std::memcmp(kept.data(), every.data(), every.size()), 0);

    auto raw = runCli("decode " + quote(cbr));
    EXPECT_EQ(raw.out.size(), source.size() * 2);
    // decode writes bare samples without a header, so its output must equal the audio of the
    // converted file byte for byte.
    EXPECT_EQ(std::memcmp(raw.out.data(), converted.data(), raw.out.size()), 0);
    auto all = runCli("decode --no-gapless " + quote(cbr));
    EXPECT_EQ(std::vector<unsigned char>(all.out.begin(), all.out.end()), every);
}

// Every converted file carries the source's title and artist, normalised or not, in
// either format, from an ID3v2 or an ID3v1 tag.
TEST_F(ConvertCli, OutputsCarryTitleAndArtist)
{
    for (const char* options : {"", "--no-normalize", "--format 1:4"}) {
        SCOPED_TRACE(options);
        TempDir out;
        auto result = runCli(std::string("convert ") + options + " --dest " + quote(out.path()) + " " +
                             quote(file("id3v2.mp3")) + " " + quote(file("id3v1.mp3")) + " " + quote(file("cbr44.mp3")));
        ASSERT_EQ(result.status, 0) << result.err;
        for (const char* name : {"id3v2.wav", "id3v1.wav"}) {
            // Reads the tags back through the project's own WAV class, so the test does not depend
            // on where in the file they are stored.
            CAudioWaveFile wave;
            wave.SetFileName(out.file(name));
            ASSERT_TRUE(wave.IsValid()) << name;
            EXPECT_EQ(wave.GetTitle(), "Title") << name;
            EXPECT_EQ(wave.GetArtist(), "Artist") << name;
        }
        const auto plain = readFile(out.file("cbr44.wav"));
        EXPECT_EQ(std::search(plain.begin(), plain.end(), std::begin("LIST"), std::end("LIST") - 1), plain.end());
    }
}

TEST_F(ConvertCli, AFrameCountTheFileCannotHoldDoesNotEndTheRun)
{
    // A sound file whose Xing header claims 0x7fffffff frames, converted onto a small disk:
    // the space check bounds the count by what the file's bytes can hold. A file system's
    // size limit stays that file's failure, with its cause.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempDir src;
    // The tone is made here because the header is going to be altered. A VBR encoding is used for
    // the Xing header that lame writes into it, which holds the frame count.
    ASSERT_EQ(runCommand("cd " + quote(src.path()) + " && sox -n -r 44100 -c 2 -b 16 t.wav synth 3 sine 440 && "
                         "lame --quiet -V9 t.wav v.mp3"),
              0);
    auto lying = readFile(src.file("v.mp3"));
    const char tag[] = "Xing";
    auto xing = std::search(lying.begin(), lying.begin() + 200, tag, tag + 4);
    // Guards the writes below: without a match the iterator would point at audio data and the
    // changes would damage the sound instead of the header.
    ASSERT_NE(xing, lying.begin() + 200);
    // After the four letters come four bytes of flags, highest byte first, so bit 0 is in the byte
    // at offset 7. It says that a frame count follows at offsets 8 to 11.
    ASSERT_TRUE(xing[7] & 1);   // the frame count is there
    // Writes the count highest byte first. Even at 576 samples of 4 bytes a frame, it would call
    // for nearly 5 TB, while the real three seconds need about half a megabyte and fit on the
    // small disk.
    xing[8] = 0x7f, xing[9] = 0xff, xing[10] = 0xff, xing[11] = 0xff;
    writeFile(src.file("lying.mp3"), lying);

    TempDir mount;
    if (runCommand("mount -t tmpfs -o size=4m tmpfs " + quote(mount.path()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Case {
        const char* name;
        std::string limit;
        int status;
        std::string out;
        const char* err;
    } cases[] = {
        {"lying frame count", "", 0, mount.file("lying.wav") + "\nMP3 to WAV conversion successful!!\n", "Conversion Complete\n"},
        {"size limit", "trap '' XFSZ; ulimit -f 64; ", 1, src.file("lying.mp3") + "\nCANNOT CONVERT CORRUPT FILE!!!\n", "File too large"},
    };
    for (const auto& c : cases) {
        // The star stands outside the quotes so that the shell expands it. The disk is emptied
        // because the first case's output would otherwise take up space and show in the second
        // case's listing.
        runCommand("rm -rf " + quote(mount.path()) + "/*");
        // Both streams are saved outside the small disk, so they take none of its space and stay
        // out of the listing. pipefail makes the program's status count instead of cat's.
        std::string command = "set -o pipefail; (" + c.limit + "exec env LC_ALL=C " + quote(TRACKMEND_CLI_PATH) +
                              " convert --jobs 2 --dest " + quote(mount.path()) + " " + quote(src.file("lying.mp3")) +
                              " 2>" + quote(src.file("err")) + ") | cat >" + quote(src.file("out"));
        EXPECT_EQ(runCommand("bash -c " + quote(command)), c.status) << c.name;
        EXPECT_EQ(readText(src.file("out")), c.out) << c.name;
        EXPECT_NE(readText(src.file("err")).find(c.err), std::string::npos) << c.name << ": " << readText(src.file("err"));
        std::string left;
        for (const auto& entry : fs::directory_iterator(mount.path()))
            left += entry.path().filename().string() + " ";
        // With the size limit not even a partial file may remain, although the disk itself still
        // has room.
        EXPECT_EQ(left, c.status == 0 ? std::string("lying.wav ") : std::string()) << c.name;
    }
    // The checks in the loop are EXPECTs, which do not leave the function, so a failed one still
    // gets here and the mount is taken down.
    runCommand("umount " + quote(mount.path()));
}

namespace {

std::vector<short> pcmOf(const std::string& wav)
{
    return readWavePcm(wav);
}

// Widens each sample to int first, since the lowest one, -32768, has no positive counterpart in a
// short. Silence or an empty list gives 0, which a caller must not divide by.
int peakOf(const std::vector<short>& pcm)
{
    int peak = 0;
    for (short s : pcm)
        peak = std::max(peak, std::abs(int(s)));
    return peak;
}

}  // namespace

// --normalize album: one gain for a folder's files, from the loudest of them, by the rule
// of a single file; peak: each its own; off and --no-normalize the same; both refused.
TEST(NormalizeCli, AlbumPeakAndOff)
{
    if (!haveProgram("lame") || !haveProgram("sox"))
        GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
    TempDir src, off, peak, album, albumJobs;
    // Files in one folder form an album. alone.mp3 lies outside this folder and is therefore an
    // album by itself.
    const std::string folder = src.file("Album");
    fs::create_directories(folder);
    // Half of full scale here and a tenth for the quiet tone keep the two gains far apart, so an
    // album levelled file by file could not pass.
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 " + src.file("loud.wav") + " synth 44101s sine 300 vol 0.5"), 0);
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 " + src.file("quiet.wav") + " synth 30001s sine 500 vol 0.1"), 0);
    ASSERT_EQ(runCommand("lame --quiet -b 192 " + src.file("loud.wav") + " " + folder + "/1.mp3"), 0);
    ASSERT_EQ(runCommand("lame --quiet -b 192 " + src.file("quiet.wav") + " " + folder + "/2.mp3"), 0);
    ASSERT_EQ(runCommand("lame --quiet -b 192 " + src.file("quiet.wav") + " " + src.file("alone.mp3")), 0);
    const std::string sources = quote(folder) + " " + quote(src.file("alone.mp3"));
    // The pairs hold pointers to the folders, so the loop works on the TempDirs themselves and not
    // on copies.
    for (const auto& [dir, options] : {std::pair{&off, "--normalize off"}, std::pair{&peak, ""},
                                       std::pair{&album, "--normalize album --jobs 1"},
                                       std::pair{&albumJobs, "--normalize album --jobs 3"}}) {
        auto result = runCli(std::string("convert ") + options + " --dest " + quote(dir->path()) + " " + sources);
        ASSERT_EQ(result.status, 0) << options << result.err;
    }
    // The unlevelled files are the base of all expected values. Peaks are taken after decoding, as
    // the MP3 coding may have shifted them from those of the tones.
    const auto off1 = pcmOf(off.file("1.wav")), off2 = pcmOf(off.file("2.wav")), offAlone = pcmOf(off.file("alone.wav"));
    // The gain is a whole percentage with the fraction cut off. A peak of 16384 gives 190, which
    // lifts that peak to 31129.
    const int gain = static_cast<int>(3112960.0 / std::max(peakOf(off1), peakOf(off2)));
    // Makes sure that levelling changes something; at a gain of 100 the comparisons below would
    // pass without any scaling.
    ASSERT_GT(gain, 100);
    // Repeats the program's integer steps: multiply as int, divide by 100 with the fraction
    // dropped, then limit to 16 bits. Floating-point rounding here would differ from the files by
    // one in places.
    auto scaled = [](const std::vector<short>& pcm, int g) {
        std::vector<short> out(pcm.size());
        for (std::size_t i = 0; i < pcm.size(); ++i)
            out[i] = static_cast<short>(std::clamp(pcm[i] * g / 100, -32768, 32767));
        return out;
    };
    EXPECT_EQ(pcmOf(album.file("1.wav")), scaled(off1, gain));
    // The quiet file gets the loud file's gain, so the difference in level between the two is
    // kept.
    EXPECT_EQ(pcmOf(album.file("2.wav")), scaled(off2, gain));
    // A folder of one file is an album of one.
    EXPECT_EQ(pcmOf(album.file("alone.wav")), pcmOf(peak.file("alone.wav")));
    // By itself the quiet file has a peak of about 3277 and so a gain near 950, five times that of
    // the album.
    EXPECT_EQ(pcmOf(peak.file("2.wav")), scaled(off2, static_cast<int>(3112960.0 / peakOf(off2))));
    for (const char* name : {"1.wav", "2.wav", "alone.wav"})
        EXPECT_EQ(readFile(album.file(name)), readFile(albumJobs.file(name))) << name;

    TempDir none;
    EXPECT_EQ(runCli("convert --no-normalize --dest " + quote(none.path()) + " " + sources).status, 0);
    EXPECT_EQ(pcmOf(none.file("1.wav")), off1);
    auto both = runCli("convert --no-normalize --normalize album --dest " + quote(none.path()) + " " + sources);
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--no-normalize"), std::string::npos);
    EXPECT_EQ(runCli("convert --normalize loud --dest " + quote(none.path()) + " " + sources).status, 2);
}

// A 1:4 file's data end in whole blocks; its "fact" chunk, where the writer gives one, states
// the samples of the gapless stream, not of the blocks.
TEST(GaplessCli, CompressedFileStatesTheGaplessLength)
{
    const GaplessFixtures* gapless = GaplessFixtures::get();
    if (!gapless)
        GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
    TempDir out;
    auto result = runCli("convert --no-normalize --format 1:4 --dest " + quote(out.path()) + " " +
                         quote(gapless->file("lame-cbr.mp3")));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto bytes = readFile(out.file("lame-cbr.wav"));
    // Walks the chunks of the WAV file. The first 12 bytes are the RIFF and WAVE heading, and each
    // chunk starts with a 4-byte name and a 4-byte size. The condition keeps both within the file
    // before they are read.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        // The size is stored lowest byte first. The top byte is cast before the shift, because a
        // value of 128 or more moved up 24 bits does not fit in a signed int.
        const std::uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                                   static_cast<std::uint32_t>(bytes[at + 7]) << 24;
        if (std::memcmp(bytes.data() + at, "fact", 4) == 0) {
            ASSERT_GE(size, 4u);
            EXPECT_EQ(bytes[at + 8] | bytes[at + 9] << 8 | bytes[at + 10] << 16 |
                          static_cast<std::uint32_t>(bytes[at + 11]) << 24,
                      100001u);
            return;
        }
        // Chunks start at even positions, so an odd size has one more byte of padding: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    GTEST_SKIP() << "the writer gives no fact chunk";
}

TEST_F(ConvertCli, TermAndHangUpEndAtOnceWithoutDebris)
{
    // Sent once a private file stands in the destination (the point the test waits for):
    // the lines of finished files are out, no private file is left, status 128 + signal.
    struct Case {
        // Names for kill, sent one after the other. INT stands there twice because a single one
        // lets the files at hand finish, and only the second ends the run at once.
        const char* signal;
        int status;
    } cases[] = {{"TERM", 143}, {"HUP", 129}, {"INT INT", 130}};
    // Enough files that private files stand there for a good while even on a busy machine;
    // a run that ends before one is seen fails the test instead of keeping it waiting.
    TempDir src;
    std::string sources;
    for (int i = 0; i < 40; ++i) {
        const std::string name = src.file("s" + std::to_string(i) + ".mp3");
        std::filesystem::copy_file(file("vbr.mp3"), name);
        sources += " " + quote(name);
    }
    for (const auto& c : cases) {
        TempDir out;
        // ls -A also shows names that begin with a dot. The loop has no pause, so that a
        // short-lived private file is not missed, and it exits with 99 if the program ends first,
        // a status no case expects.
        std::string command = "LC_ALL=C " + quote(TRACKMEND_CLI_PATH) + " convert --jobs 2 --dest " + quote(out.path()) +
                              sources + " >" + quote(src.file("out")) + " 2>/dev/null & pid=$!; " +
                              "until ls -A " + quote(out.path()) + " | grep -q '\\.tmp$'; do " +
                              "kill -0 $pid 2>/dev/null || exit 99; done; " +
                              "for s in " + c.signal + "; do kill -$s $pid; done; wait $pid";
        // The statuses are 128 plus 15 for TERM, 1 for HUP and 2 for INT.
        EXPECT_EQ(runCommand("bash -c " + quote(command)), c.status) << c.signal;
        for (const auto& entry : fs::directory_iterator(out.path()))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << c.signal << " " << entry.path();
        std::string lines = readText(src.file("out"));
        // The abort line is a single one and would upset the count of pairs below. It is taken off
        // by its length, 25 characters with the newline.
        if (lines.ends_with("Aborted at user request!\n"))   // the first Ctrl-C's Stop
            lines.resize(lines.size() - 25);
        // Each finished file has two lines, so an odd number would mean that the signal had cut a
        // pair in half.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n') % 2, 0) << c.signal << lines;
    }

    // The short form -j goes through the same check as --jobs, and 0 is refused as a count.
    auto zero = runCli("convert -j 0 --dest " + quote(src.path()) + sources);
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.err.find("a whole number of files at once, 1 or more, not 0"), std::string::npos) << zero.err;
}
