/*
 * Drives whole MP3 to WAV conversions against real files and checks what reaches the disk and what
 * the user is told. A scripted window stands in for the user: a test sets its check boxes, starts
 * the dialog, and may press Stop or Close from the pump callback while the run is under way.
 * Results are then read from the window's recorded lines, messages and captions and from a
 * temporary output folder. The normalisation and frame-search tests also call the job classes and
 * FileConversion directly. Hooks into file operations are shared state, so the fixture resets them
 * after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <filesystem>

#include "convert/CGaplessReader.h"
#include "Mp3Fixtures.h"
#include "ScriptedWindow.h"
#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "audio/CAudioWaveFile.h"
#include "audio/WaveTestSupport.h"
#include "convert/CConvertDlg.h"
#include "convert/CConvertJob.h"
#include "convert/CNormalizeJob.h"
#include "convert/CPeakScanJob.h"
#include "convert/FileConversion.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;
namespace fs = std::filesystem;

namespace {

// All fields stay zero when the file is not a valid wave file, so a failed read shows up as a rate
// of 0 in the checks. The peak is an absolute value held in an int because the lowest 16-bit
// sample, -32768, gives 32768, which a 16-bit field could not hold.
struct WaveInfo {
    unsigned rate = 0;
    unsigned channels = 0;
    std::size_t frames = 0;
    int peak = 0;
};

// Takes the rate and channel count from the wave object, but counts frames and finds the peak from
// the samples themselves. Samples are interleaved, so the count is divided by the channels: 88200
// samples in stereo make 44100 frames.
WaveInfo readWaveInfo(const std::string& path)
{
    CAudioWaveFile wave;
    wave.SetFileName(path);
    WaveInfo info;
    if (!wave.IsValid())
        return info;
    info.rate = wave.GetSampleRate();
    info.channels = wave.GetChannels();
    auto samples = toSamples(readAll(path));
    info.frames = info.channels ? samples.size() / info.channels : 0;
    for (auto s : samples)
        info.peak = std::max(info.peak, std::abs(int(s)));
    return info;
}

// Samples per channel of the gapless stream (a conversion's default).
std::size_t decodedFrames(const std::string& mp3)
{
    CAudioMpegFile file;
    file.SetFileName(mp3);
    file.initRead();
    // The reader works on the file opened just above, so it must be used up before exitRead.
    CGaplessReader reader(file, true);
    reader.Begin();
    std::vector<unsigned char> buffer(32768);
    std::size_t bytes = 0;
    // Read may return fewer bytes than asked for, so the lengths are summed until it gives zero or
    // a negative value.
    for (long n; (n = reader.Read(buffer.data(), 32768)) > 0;)
        bytes += static_cast<std::size_t>(n);
    unsigned channels = file.GetChannels();
    file.exitRead();
    // A sample takes 2 bytes: 176400 bytes in stereo are 176400 / (2 * 2) = 44100 frames.
    return bytes / (2 * channels);
}

// Holds one dialog and one window for a whole test, so a test that calls run() more than once
// works with what earlier runs left in them. The window is declared before the dialog that
// receives its address: it is built first and destroyed last.
class ConvertRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare message texts literally, so the language has to be fixed first.
        setCurrentLanguage(Language::English);
        fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
    }
    // The hooks outlive the fixture object; without this reset a faked free space would leak into
    // the next test.
    void TearDown() override { fileOpsTestHooks() = FileOpsTestHooks{}; }

    // Runs the dialog from file list to finish; OnStart returns when the run has ended, so callers
    // can check results at once. A name starting with "/" is used as a full path, others are
    // looked up among the fixtures. The option picks the format: 0 for PCM, 1 for ADPCM.
    void run(const std::vector<std::string>& names, bool normalize = false, int option = 0, bool tryCorrupt = true)
    {
        std::vector<std::string> files;
        for (const auto& name : names)
            files.push_back(name.starts_with("/") ? name : fixtures->file(name));
        dialog.SetFiles(files);
        dialog.SetDestination(out.path());
        dialog.SetPauseAfterProgress(false);
        // Opening the dialog sets the check boxes to their defaults, so the choices below must
        // come after it or they would be overwritten.
        dialog.OnInitDialog();
        window.checked[IDC_FORMAT_PCM] = option == 0;
        window.checked[IDC_FORMAT_ADPCM] = option == 1;
        window.checked[IDC_NORMALIZE] = normalize;
        window.checked[IDC_TRY_CORRUPT] = tryCorrupt;
        dialog.OnStart();
    }
    std::vector<std::string> outputs() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out.path()))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted to compare with
        // literal lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    const Mp3Fixtures* fixtures = nullptr;
    TempDir out;
    ScriptedWindow window;
    CConvertDlg dialog{&window};
};

}  // namespace

TEST_F(ConvertRun, OptionsStartOnAndTheDestinationIsShown)
{
    dialog.SetDestination("/music/wav/");
    dialog.OnInitDialog();
    EXPECT_TRUE(window.checked[IDC_FORMAT_PCM]);
    EXPECT_FALSE(window.checked[IDC_FORMAT_ADPCM]);
    EXPECT_TRUE(window.checked[IDC_TRY_CORRUPT]);
    EXPECT_TRUE(window.checked[IDC_NORMALIZE]);
    EXPECT_EQ(window.destinationText, "/music/wav/");
    EXPECT_EQ(window.helpContexts.back(), 1050);

    // A run over an empty list still ends with the closing message, but adds no result lines.
    dialog.OnStart();  // no files
    EXPECT_TRUE(window.lines.empty());
    EXPECT_EQ(window.messages, std::vector<std::string>{"Conversion Complete"});
}

TEST_F(ConvertRun, ResultLinesOfEveryOutcome)
{
    run({"cbr44.mp3", "text.mp3", "junk.mp3", "lsf22.mp3"});
    const std::string wav44 = out.file("cbr44.wav");
    // Four files at two lines each: a path, then its verdict. The path is the output's when a file
    // was written and the source's when none was.
    ASSERT_EQ(window.lines.size(), 8u);
    std::vector<std::string> expected = {
        wav44, "MP3 to WAV conversion successful!!",
        fixtures->file("text.mp3"), "        ===> FILE CORRUPT!!!  Please repair or convert.",
        out.file("junk.wav"), "MP3 to WAV conversion successful!!",
        out.file("lsf22.wav"), "MP3 to WAV conversion successful!!",
    };
    EXPECT_EQ(window.lineTexts(), expected);
    std::vector<unsigned long> colours;
    for (const auto& line : window.lines)
        colours.push_back(line.colour);
    // Both lines of a file share its colour. The third file is converted successfully and still
    // shown with 255, because it also counts as corrupt.
    EXPECT_EQ(colours, (std::vector<unsigned long>{0, 0, 255, 255, 255, 255, 0, 0}));
    EXPECT_EQ(dialog.GetCorruptFiles(),
              (std::vector<std::string>{fixtures->file("text.mp3"), fixtures->file("junk.mp3")}));
    EXPECT_EQ(outputs(), (std::vector<std::string>{"cbr44.wav", "junk.wav", "lsf22.wav"}));
    EXPECT_EQ(window.messages, std::vector<std::string>{"Conversion Complete"});
    EXPECT_TRUE(window.enabled[IDC_START] && window.enabled[IDC_NORMALIZE]);

    // "Try to convert corrupt files" off: the corrupt file gets its verdict and no file.
    ScriptedWindow w2;
    CConvertDlg d2(&w2);
    TempDir out2;
    d2.SetFiles({fixtures->file("junk.mp3"), fixtures->file("notthere.mp3")});
    // The destination is given with a trailing slash here and without one in run().
    d2.SetDestination(out2.path() + "/");
    d2.SetPauseAfterProgress(false);
    d2.OnInitDialog();
    w2.checked[IDC_TRY_CORRUPT] = false;
    d2.OnStart();
    // A source that does not exist gets the same verdict as a corrupt one when corrupt files are
    // not to be tried.
    EXPECT_EQ(w2.lineTexts(), (std::vector<std::string>{fixtures->file("junk.mp3"), expected[3],
                                                        fixtures->file("notthere.mp3"), expected[3]}));
    EXPECT_TRUE(fs::is_empty(out2.path()));
}

TEST_F(ConvertRun, EveryOutputIsFortyFourKilohertzStereoOfTheRightLength)
{
    run({"cbr44.mp3", "cbr48.mp3", "cbr32.mp3", "lsf22.mp3", "lsf16.mp3", "mono.mp3"});
    for (const char* name : {"cbr44", "cbr48", "cbr32", "lsf22", "lsf16", "mono"}) {
        WaveInfo info = readWaveInfo(out.file(std::string(name) + ".wav"));
        EXPECT_EQ(info.rate, 44100u) << name;
        EXPECT_EQ(info.channels, 2u) << name;
        CAudioMpegFile source;
        source.SetFileName(fixtures->file(std::string(name) + ".mp3"));
        source.initRead();
        // Lengths are compared in seconds because the output rate can differ from the source's:
        // 22050 frames at 22050 Hz must become about 44100 at 44100 Hz. The tolerance of 0.01 s is
        // 441 output frames.
        const double seconds = double(decodedFrames(fixtures->file(std::string(name) + ".mp3"))) / source.GetSampleRate();
        EXPECT_NEAR(double(info.frames) / 44100.0, seconds, 0.01) << name;
    }
    // 44.1 kHz stereo passes sample for sample.
    EXPECT_EQ(readWaveInfo(out.file("cbr44.wav")).frames, decodedFrames(fixtures->file("cbr44.mp3")));
    // A second opinion from an outside program, so that the check does not rest on the project's
    // own wave reader alone.
    if (haveProgram("sox")) {
        EXPECT_EQ(runCommand("sox --i -r " + out.file("lsf16.wav") + " | grep -qx 44100"), 0);
        EXPECT_EQ(runCommand("sox --i -c " + out.file("mono.wav") + " | grep -qx 2"), 0);
    }
}

TEST_F(ConvertRun, CompressedOutputEndsInAWholeBlock)
{
    run({"cbr44.mp3"}, false, 1);
    const std::string wav = out.file("cbr44.wav");
    const auto size = fs::file_size(wav);
    EXPECT_EQ((size - 60) % 2048, 0u);   // the header with the "fact" chunk, then whole blocks
    WaveInfo info = readWaveInfo(wav);
    const std::size_t decoded = decodedFrames(fixtures->file("cbr44.mp3"));
    EXPECT_GE(info.frames, decoded);
    // The last block is filled up to its full size, so the file may hold up to 2040 frames more
    // than were decoded, but not fewer.
    EXPECT_LE(info.frames, decoded + 2040);
}

TEST_F(ConvertRun, NothingOnDiskIsLost)
{
    // An earlier, complete song.wav survives a re-conversion that fails.
    const std::vector<unsigned char> earlier = {'R', 'I', 'F', 'F', 'o', 'l', 'd'};
    writeFile(out.file("cbr44.wav"), earlier);
    // Reports 1000 bytes free, far too little for the output, so the run ends before the existing
    // file is touched.
    fileOpsTestHooks().freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(1000); };
    run({"cbr44.mp3"});
    EXPECT_EQ(readFile(out.file("cbr44.wav")), earlier);
    EXPECT_TRUE(window.lines.empty());  // the run ended before the file
    EXPECT_EQ(window.messages, std::vector<std::string>{"Not enough disk free space"});
    EXPECT_EQ(window.icons, std::vector<MessageIcon>{MessageIcon::Stop});
    EXPECT_TRUE(dialog.EndedForLackOfSpace());
    EXPECT_EQ(outputs(), std::vector<std::string>{"cbr44.wav"});
}

TEST_F(ConvertRun, ClashesAndSelfOutputsWriteNothing)
{
    TempDir other;
    // The copy has different audio under the same base name, so both sources would be written to
    // cbr44.wav.
    fs::copy_file(fixtures->file("cbr48.mp3"), other.file("cbr44.mp3"));
    // The same name from two folders, and a source that would be its own output.
    fs::copy_file(fixtures->file("cbr44.mp3"), out.file("self.wav"));
    // The first source takes the name cbr44.wav, the second is refused because that name is taken,
    // and the third because its output path equals its own path. The refusals do not stop the run.
    run({"cbr44.mp3", other.file("cbr44.mp3"), out.file("self.wav")});
    ASSERT_EQ(window.lines.size(), 6u);
    EXPECT_EQ(window.lines[1].text, "MP3 to WAV conversion successful!!");
    EXPECT_EQ(window.lines[2].text, other.file("cbr44.mp3"));
    EXPECT_EQ(window.lines[3].text, "CANNOT CONVERT CORRUPT FILE!!!");
    EXPECT_EQ(window.lines[3].colour, kLineRed);
    EXPECT_EQ(window.lines[4].text, out.file("self.wav"));
    EXPECT_EQ(window.lines[5].text, "CANNOT CONVERT CORRUPT FILE!!!");
    EXPECT_TRUE(dialog.GetCorruptFiles().empty());  // neither source is to blame
    EXPECT_EQ(readWaveInfo(out.file("cbr44.wav")).rate, 44100u);
    // The refused source must still hold its original MP3 bytes.
    EXPECT_EQ(readFile(out.file("self.wav")), readFile(fixtures->file("cbr44.mp3")));
    EXPECT_EQ(outputs(), (std::vector<std::string>{"cbr44.wav", "self.wav"}));
}

TEST_F(ConvertRun, StopDuringAConversionLeavesNothingUnderItsName)
{
    // A shorter file under the real name would pass for the whole file with no line naming
    // it; an earlier file of that name stays as it was.
    for (bool earlier : {false, true}) {
        // Both passes share the output folder, so what the first pass wrote is cleared before the
        // second.
        for (const auto& name : outputs())
            std::filesystem::remove(out.file(name));
        if (earlier)
            writeFile(out.file("vbr.wav"), {1, 2, 3});
        bool pressed = false;
        window.lines.clear();
        window.messages.clear();
        window.onPump = [&] {
            // Waits until the second file has reported progress above zero, so that Stop falls in
            // the middle of its conversion and not before it. The flag keeps Stop from being
            // pressed again on later pumps.
            if (!pressed && !window.progress.empty() && window.progress.back() > 0 &&
                window.currentFile == fixtures->file("vbr.mp3") && window.statusCaptions.back() == "Converting") {
                pressed = true;
                dialog.OnStop();
            }
        };
        run({"cbr44.mp3", "vbr.mp3", "cbr48.mp3"});
        // Two lines for the finished first file and one for the abort; the interrupted file gets
        // none, and the third is not reached.
        ASSERT_EQ(window.lines.size(), 3u);
        EXPECT_EQ(window.lines[2].text, "Aborted at user request!");
        EXPECT_TRUE(window.messages.empty());  // no "Conversion Complete" after a stop
        if (earlier) {
            EXPECT_EQ(readFile(out.file("vbr.wav")), (std::vector<unsigned char>{1, 2, 3}));
            EXPECT_EQ(outputs(), (std::vector<std::string>{"cbr44.wav", "vbr.wav"}));
        } else {
            EXPECT_EQ(outputs(), (std::vector<std::string>{"cbr44.wav"}));
        }
    }
}

TEST_F(ConvertRun, StopDuringNormalisationKeepsTheConvertedFile)
{
    bool pressed = false;
    window.onPump = [&] {
        // Stop is pressed once the first file has been converted and its levelling has begun.
        if (!pressed && !window.statusCaptions.empty() && window.statusCaptions.back() == "Normalizing") {
            pressed = true;
            dialog.OnStop();
        }
    };
    run({"cbr44.mp3", "cbr48.mp3"}, true);
    ASSERT_EQ(window.lines.size(), 3u);
    EXPECT_EQ(window.lines[1].text, "MP3 to WAV converted, not normalised!!");
    EXPECT_EQ(window.lines[1].colour, kLineRed);
    EXPECT_EQ(window.lines[2].text, "Aborted at user request!");
    EXPECT_TRUE(dialog.GetCorruptFiles().empty());
    // The kept file is the complete conversion: its frame count matches the full decoded length.
    EXPECT_EQ(readWaveInfo(out.file("cbr44.wav")).frames, decodedFrames(fixtures->file("cbr44.mp3")));
    EXPECT_EQ(outputs(), std::vector<std::string>{"cbr44.wav"});  // no tilde file left
}

// Unlike Stop, a close request lets the current file finish with its success line and the closing
// message; the dialog then ends exactly once.
TEST_F(ConvertRun, CloseWhileBusyFinishesTheFileThenEnds)
{
    window.onPump = [this] {
        if (window.currentFile == fixtures->file("cbr44.mp3") && !dialog.IsCloseRequested())
            dialog.OnCloseButton();
    };
    run({"cbr44.mp3", "cbr48.mp3"}, true);
    EXPECT_EQ(window.endDialogs, 1);
    ASSERT_EQ(window.lines.size(), 3u);
    EXPECT_EQ(window.lines[1].text, "MP3 to WAV conversion successful!!");
    EXPECT_EQ(window.messages, std::vector<std::string>{"Conversion Complete"});
}

TEST_F(ConvertRun, NormalisationBringsThePeakToNinetyFivePercent)
{
    run({"cbr44.mp3"}, false);
    // The peak without levelling is measured first, as the expected result is computed from it.
    // The file is then removed so that the second run starts from an empty folder.
    const int before = readWaveInfo(out.file("cbr44.wav")).peak;
    fs::remove(out.file("cbr44.wav"));
    run({"cbr44.mp3"}, true);
    EXPECT_EQ(window.lines[1].text, "MP3 to WAV conversion successful!!");
    const int gain = CPeakScanJob::GainForPeak(before);
    // Guards the test itself: with a gain of 100 the levelled file would equal the plain one and
    // the next check would prove nothing.
    ASSERT_GT(gain, 100);
    EXPECT_EQ(readWaveInfo(out.file("cbr44.wav")).peak, before * gain / 100);
    EXPECT_EQ(outputs(), std::vector<std::string>{"cbr44.wav"});
}

TEST(Normalisation, PeaksAndGains)
{
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        int option;
        bool normalize;
        int expectedPeak;
    };
    // Builds 40000 samples of a repeating ramp with one sample set to the wanted peak. For 10000
    // the ramp climbs in steps of 100 to 9900, so sample 12345 alone reaches 10000. For 1 the step
    // is 1 / 100 = 0, leaving a single non-zero sample.
    auto with = [](std::int16_t loudest) {
        std::vector<std::int16_t> s(40000, 0);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<std::int16_t>((i % 100) * (loudest / 100));
        s[12345] = loudest;
        return s;
    };
    // Expected peaks follow from the gain in percent, with both divisions rounded down: a peak of
    // 10000 gets gain 311 and becomes 31100, and 16384 gets 190 and becomes 31129. Full-scale
    // input is left as it is, not lowered to 95 percent.
    const Case cases[] = {
        {"full scale", with(32767), 0, true, 32767},
        {"negative full scale", with(-32768), 0, true, 32768},
        {"half scale", with(16384), 0, true, 16384 * 190 / 100},
        {"ten thousand", with(10000), 0, true, 10000 * 311 / 100},
        {"peak one", with(1), 0, true, 31129},
        {"silence", std::vector<std::int16_t>(5000, 0), 0, true, 0},
        {"normalize off", with(10000), 0, false, 10000},
        {"compressed", with(10000), 1, true, 31100},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("song.wav");
        const WaveFormat format = c.option == 0 ? uncompressedFormat() : compressedFormat();
        writeWave(path, format, toBytes(c.samples));
        const auto before = readFile(path);
        ConversionSettings settings;
        settings.destination = dir.path();
        settings.option = c.option;
        settings.normalize = c.normalize;
        // The same path is passed twice, and the levelled result is read back from it.
        EXPECT_TRUE(FileConversion(settings, {}).NormalizeFile(path, path)) << c.name;
        WaveInfo info = readWaveInfo(path);
        if (c.option == 0)
            EXPECT_EQ(info.peak, c.expectedPeak) << c.name;
        else
            EXPECT_NEAR(info.peak, c.expectedPeak, 400) << c.name;  // re-encoded
        EXPECT_GE(info.frames, c.samples.size() / 2) << c.name;
        // With the check above, this demands the exact frame count for PCM and allows up to 2040
        // frames of block padding for compressed output.
        EXPECT_LT(info.frames, c.samples.size() / 2 + (c.option == 0 ? 1 : 2041)) << c.name;
        // Where no gain applies, the file must stay identical byte for byte, not just keep its
        // peak.
        if (!c.normalize || c.expectedPeak == 32767 || c.expectedPeak == 32768) {
            EXPECT_EQ(readFile(path), before) << c.name;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << c.name;  // no tilde file
    }
}

TEST(Normalisation, GainTableRules)
{
    // The values match 32768 * 95 = 3112960 divided by the peak, rounded down and not below 100. A
    // peak of 31130 would give 99 and is raised to 100, while 1000 gives 3112. Silence gets 0,
    // which avoids a division by zero.
    EXPECT_EQ(CPeakScanJob::GainForPeak(32768), 100);
    EXPECT_EQ(CPeakScanJob::GainForPeak(31130), 100);
    EXPECT_EQ(CPeakScanJob::GainForPeak(31129), 100);
    EXPECT_EQ(CPeakScanJob::GainForPeak(10000), 311);
    EXPECT_EQ(CPeakScanJob::GainForPeak(1000), 3112);
    EXPECT_EQ(CPeakScanJob::GainForPeak(100), 31129);
    EXPECT_EQ(CPeakScanJob::GainForPeak(96), 32426);
    EXPECT_EQ(CPeakScanJob::GainForPeak(95), 32768);   // beyond 16 bits: held in 32
    EXPECT_EQ(CPeakScanJob::GainForPeak(1), 3112960);
    EXPECT_EQ(CPeakScanJob::GainForPeak(0), 0);

    CNormalizeJob job;
    job.SetGain(150);
    job.BuildGainTable();
    // The table is indexed by sample value shifted by 32768, so -32768 is entry 0 and 32767 is
    // entry 65535. It is fetched on each call, so the checks see the latest build.
    auto at = [&](int v) { return job.GetGainTable()[static_cast<std::size_t>(v + 32768)]; };
    EXPECT_EQ(at(-1), -1);
    EXPECT_EQ(at(1), 1);
    // 99 * 150 / 100 is 148.5 and is cut toward zero, as -1.5 becomes -1 above.
    EXPECT_EQ(at(99), 148);
    EXPECT_EQ(at(-100), -150);
    EXPECT_EQ(at(21845), 32767);
    // 21846 * 1.5 = 32769 no longer fits in 16 bits and is held at the limit; without that it
    // would wrap to a loud negative sample.
    EXPECT_EQ(at(21846), 32767);
    EXPECT_EQ(at(-21846), -32768);
    job.SetGain(3112960);
    job.BuildGainTable();
    EXPECT_EQ(at(1), 31129);
    EXPECT_EQ(at(-1), -31129);
    // 2 * 3112960 / 100 is 62259, so it is held at 32767, while 1 gives 31129 and still fits.
    EXPECT_EQ(at(2), 32767);
    job.SetGain(100);
    job.BuildGainTable();
    // Steps of 997 sample the whole range, negative and positive, without testing all 65536
    // entries.
    for (int v = -32768; v <= 32767; v += 997)
        EXPECT_EQ(at(v), v);

    // Two little-endian samples, 1 and -1, and a fifth byte that is half a sample. Doubled they
    // become 2 and -2, whose low bytes are 0x02 and 0xFE.
    unsigned char odd[5] = {0x01, 0x00, 0xFF, 0xFF, 0x7B};
    job.SetGain(200);
    job.BuildGainTable();
    job.ApplyGainTable(odd, 5);
    EXPECT_EQ(odd[0], 0x02);
    EXPECT_EQ(odd[2], 0xFE);
    EXPECT_EQ(odd[4], 0x7B);   // a trailing odd byte stays
}

TEST_F(ConvertRun, SaveResultsUnderTheConversionTitle)
{
    run({"text.mp3"});
    window.savePaths.push_back(out.file("r.txt"));
    dialog.OnSaveResults();
    EXPECT_EQ(readText(out.file("r.txt")), "Converting Results:\r\n\r\n" + fixtures->file("text.mp3") +
                                                "\r\n        ===> FILE CORRUPT!!!  Please repair or convert.\r\n\r\n");
}

// An album is placed whole or not at all: a Stop while its files are converted, or while
// its gain is applied, leaves none of its files and no lines of them.
TEST_F(ConvertRun, StopDuringAnAlbumPlacesNoneOfIt)
{
    for (const char* phase : {"Converting", "Normalizing"}) {
        SCOPED_TRACE(phase);
        TempDir fresh;
        bool pressed = false;
        int seen = 0;
        // Counts pumps that see the wanted caption and presses Stop on the second, when that phase
        // is already under way.
        window.onPump = [&] {
            if (!pressed && !window.statusCaptions.empty() && window.statusCaptions.back() == phase &&
                ++seen == 2) {
                pressed = true;
                dialog.OnStop();
            }
        };
        window.lines.clear();
        dialog.SetNormalizeMode(trackmend::NormalizeMode::album);
        // The steps of run() are repeated here because the destination is a new folder for each
        // phase.
        std::vector<std::string> files;
        for (const char* name : {"cbr44.mp3", "vbr.mp3", "cbr48.mp3"})
            files.push_back(fixtures->file(name));
        dialog.SetFiles(files);
        dialog.SetDestination(fresh.path());
        dialog.SetPauseAfterProgress(false);
        dialog.OnInitDialog();
        window.checked[IDC_NORMALIZE] = true;
        dialog.OnStart();
        EXPECT_TRUE(pressed);
        // The abort line stands alone: files of the album that were already converted when Stop
        // came get no lines either.
        ASSERT_EQ(window.lines.size(), 1u);
        EXPECT_EQ(window.lines[0].text, "Aborted at user request!");
        EXPECT_TRUE(fs::is_empty(fresh.path()));
    }
}

// A destination without room and one that is gone both end the run before the file: each
// is said as what it is.
TEST_F(ConvertRun, NoRoomAndNoDestinationFolderAreToldApart)
{
    const struct {
        bool removeFolder;
        std::uint64_t freeBytes;
    } cases[] = {{false, 1000}, {true, 0}};
    for (const auto& c : cases) {
        TempDir destination;
        std::string folder = destination.path() + (c.removeFolder ? "/gone" : "");
        // An empty optional means that the free space could not be found out, as for a missing
        // folder; this differs from a known but small amount.
        fileOpsTestHooks().freeSpace = [&](const std::string&) -> std::optional<std::uint64_t> {
            if (c.removeFolder)
                return std::nullopt;
            return c.freeBytes;
        };
        // A new window and dialog hide the fixture's own, so no messages carry over from one case
        // to the next.
        ScriptedWindow window;
        CConvertDlg dialog{&window};
        dialog.SetFiles({fixtures->file("cbr44.mp3")});
        dialog.SetDestination(folder);
        dialog.SetPauseAfterProgress(false);
        dialog.OnInitDialog();
        dialog.OnStart();
        EXPECT_TRUE(window.lines.empty()) << folder;
        // The flag is set in both cases, so the message is what tells them apart.
        EXPECT_TRUE(dialog.EndedForLackOfSpace()) << folder;
        EXPECT_EQ(window.messages, std::vector<std::string>{c.removeFolder
                                                                ? formatText(63310, folder)
                                                                : loadString(61228)});
    }
}

namespace {

// A job dialog whose Stop is pressed from the start: a conversion asked about it anywhere.
class StoppedDialog : public CJobDialog {
public:
    void NotifyText(std::string) override {}
    void NotifyValue(int) override {}
    // Answers yes from the first question on, so a job that asks anywhere stops there.
    bool IsStopRequested() override
    {
        ++asked;
        return true;
    }
    void SetProgress(int) override {}
    int asked = 0;
};

}  // namespace

// Stop reaches the decoder's search for frames: a file whose audio lies behind a large hole
// is stopped before its first frame is found (nothing decoded), and leaves nothing behind.
TEST_F(ConvertRun, StopEndsTheSearchAcrossAHole)
{
    TempDir in;
    const std::string source = in.file("holed.mp3");
    writeFile(source, {});
    // Growing the empty file to 1 GiB leaves a hole that reads as zeros, usually without taking up
    // disk space. Opened for appending below, the file gets its real audio after that hole.
    ASSERT_EQ(::truncate(source.c_str(), off_t{1} << 30), 0);
    {
        const auto song = readFile(fixtures->file("cbr44.mp3"));
        std::FILE* f = std::fopen(source.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(song.data(), 1, song.size(), f);
        std::fclose(f);
    }

    StoppedDialog stop;
    CConvertJob job;
    // The dialog is attached before Open, so a search for frames made there can already ask about
    // Stop.
    job.WatchStop(&stop);
    EXPECT_FALSE(job.Open(source, out.file("job.wav"), 0));
    EXPECT_EQ(job.Convert(&stop), 1);
    EXPECT_EQ(job.GetDecodedBytes(), 0);
    job.Close();

    ConversionSettings settings;
    settings.destination = out.path();
    settings.normalize = false;
    ConversionHost host;
    host.progress = &stop;
    FileConversion conversion(settings, host);
    ConversionOutcome outcome;
    std::string line = source;
    // Now the same source through FileConversion: the call returns true although it was stopped,
    // so the outcome has to be read for the rest. It holds neither an output path nor a verdict
    // line.
    EXPECT_TRUE(conversion.ConvertFile(source, line, outcome));
    EXPECT_FALSE(outcome.output.has_value());
    EXPECT_TRUE(outcome.secondLine.empty());
    // Clears whatever the direct job above may have written, so the emptiness check speaks for
    // FileConversion alone. Removing an absent file does no harm.
    std::filesystem::remove(out.file("job.wav"));
    EXPECT_TRUE(outputs().empty());
}

// In the dialog's own loop the search across a hole lets the window's events through, so the
// Stop button is taken there, before the first block of the file is converted.
TEST_F(ConvertRun, StopButtonIsTakenDuringTheSearchAcrossAHole)
{
    TempDir in;
    const std::string source = in.file("holed.mp3");
    writeFile(source, {});
    ASSERT_EQ(::truncate(source.c_str(), off_t{1} << 30), 0);
    {
        const auto song = readFile(fixtures->file("cbr44.mp3"));
        std::FILE* f = std::fopen(source.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(song.data(), 1, song.size(), f);
        std::fclose(f);
    }
    // Holds the number of progress reports at the first pump under "Converting". Stop is pressed
    // on the next pump; if the number is still the same, no block was reported in between and the
    // press fell within the search.
    std::optional<std::size_t> shownWhenConverting;
    bool pressedBeforeABlock = false;
    bool pressed = false;
    window.onPump = [&] {
        if (window.currentFile != source || window.statusCaptions.empty() || window.statusCaptions.back() != "Converting")
            return;
        if (!shownWhenConverting) {
            shownWhenConverting = window.progress.size();
            return;
        }
        if (!pressed) {
            pressed = true;
            pressedBeforeABlock = window.progress.size() == *shownWhenConverting;
            dialog.OnStop();
        }
    };
    run({source});
    EXPECT_TRUE(pressedBeforeABlock);
    ASSERT_FALSE(window.lines.empty());
    EXPECT_EQ(window.lines.back().text, "Aborted at user request!");
    EXPECT_TRUE(outputs().empty());
}
