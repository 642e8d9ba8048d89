// Discs: each source folder one CD of whole-sector tracks that play back as the gapless
// album, a cue sheet that a burning tool reads with the tracks where the files begin, and
// CD-TEXT from the tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "GaplessFixtures.h"
#include "ScriptedWindow.h"
#include "TestSupport.h"
#include "audio/CAudioMpegFile.h"
#include "cli/CliRunner.h"
#include "convert/CConvertDlg.h"
#include "convert/CGaplessReader.h"
#include "convert/CdDisc.h"
#include "convert/PcmAdapter.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;
namespace fs = std::filesystem;

namespace {

// The album as a disc must play it: every track's gapless samples at 44.1 kHz stereo, the
// tracks resampled as one stream while their format stays.
std::vector<short> gaplessAlbum(const std::vector<std::string>& tracks)
{
    std::vector<unsigned char> bytes;
    // One adapter serves consecutive tracks of the same format, so the resampler's state carries
    // over the track boundary and no seam arises there.
    std::unique_ptr<PcmAdapter> adapter;
    std::uint32_t rate = 0;
    unsigned channels = 0;
    std::vector<unsigned char> block(CGaplessReader::kBlockSize);
    for (const auto& path : tracks) {
        CAudioMpegFile file;
        file.SetFileName(path);
        file.initRead();
        // On a change of format the old adapter must give up the samples it still holds before it
        // is replaced, or the end of the previous track would be lost. Here the first two tracks
        // share an adapter and the 48 kHz one gets its own.
        if (!adapter || file.GetSampleRate() != rate || file.GetChannels() != channels) {
            if (adapter) {
                const auto& rest = adapter->finish();
                bytes.insert(bytes.end(), rest.begin(), rest.end());
            }
            rate = file.GetSampleRate();
            channels = file.GetChannels();
            adapter = std::make_unique<PcmAdapter>(rate, channels);
        }
        CGaplessReader reader(file, true);
        reader.Begin();
        // A block that is not full is the last one of its track, so the loop ends without another
        // read; zero or a negative count ends it too.
        for (long n; (n = reader.Read(block.data(), CGaplessReader::kBlockSize)) > 0;) {
            const auto& out = adapter->process(block.data(), static_cast<std::size_t>(n));
            bytes.insert(bytes.end(), out.begin(), out.end());
            if (n < CGaplessReader::kBlockSize)
                break;
        }
    }
    // The last adapter is still holding its tail. With no tracks there is no adapter and the
    // result is empty.
    if (adapter) {
        const auto& rest = adapter->finish();
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    }
    // Two bytes make one sample. Copying with memcpy avoids reading the byte buffer through a
    // pointer to short.
    std::vector<short> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// Makes a tagged three-track album from noise and keeps the paths in playing order. The WAV file
// in between is overwritten for each track.
class CdDiscRun : public testing::Test {
protected:
    void SetUp() override
    {
        if (!haveProgram("lame") || !haveProgram("sox"))
            GTEST_FAIL() << "lame or sox missing (scripts/setup installs the tools)";
        album = src.file("Live Album");
        fs::create_directories(album);
        // Lengths no multiple of 1152 or 588; the third at 48 kHz, resampled with the rest.
        const struct {
            const char* name;
            int rate;
            long samples;
            const char* title;
        } tracks[] = {{"01 Intro.mp3", 44100, 52345, "Intro \"live\""},
                      {"02 Song.mp3", 44100, 190001, "Ça plane pour moi"},
                      {"03 Coda.mp3", 48000, 200003, "Coda ☃"}};
        for (const auto& t : tracks) {
            const std::string wav = src.file("t.wav");
            // The -R option makes sox produce the same noise on each run. The "s" after the length
            // makes it a count of samples, not seconds.
            ASSERT_EQ(runCommand("sox -R -r " + std::to_string(t.rate) + " -c 2 -n -b 16 " + quote(wav) + " synth " +
                                 std::to_string(t.samples) + "s pinknoise vol 0.3 >/dev/null 2>&1"),
                      0);
            // The track artist and the album artist (TPE2) differ on purpose, so the cue sheet
            // shows which one is used for a track and which for the disc.
            ASSERT_EQ(runCommand("lame --quiet -b 192 --tt " + quote(t.title) +
                                 " --ta 'The Artist' --tl 'The Album' --tv TPE2='Various' " + quote(wav) + " " +
                                 quote(album + "/" + t.name)),
                      0);
            sources.push_back(album + "/" + t.name);
        }
    }
    TempDir src;
    std::string album;
    std::vector<std::string> sources;
};

std::vector<short> joined(const std::vector<std::string>& wavs)
{
    std::vector<short> all;
    for (const auto& w : wavs) {
        auto pcm = readWavePcm(w);
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    return all;
}

}  // namespace

TEST_F(CdDiscRun, TracksOfWholeSectorsPlayTheAlbum)
{
    TempDir out, levelled;
    // Levelling is off so that the samples can be compared with the decoded album exactly.
    auto result = runCli("convert --cd --normalize off --dest " + quote(out.path()) + " " + quote(album));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string disc = out.file("Live Album");
    std::vector<std::string> wavs;
    std::string lines;
    for (const char* name : {"01 Intro.wav", "02 Song.wav", "03 Coda.wav"}) {
        wavs.push_back(disc + "/" + name);
        lines += disc + "/" + name + "\nMP3 to WAV conversion successful!!\n";
    }
    EXPECT_EQ(result.out, lines);
    std::vector<std::int64_t> lengths;
    for (const auto& w : wavs) {
        // The WAV files are stereo, so half the number of shorts is the length in sample pairs.
        lengths.push_back(static_cast<std::int64_t>(readWavePcm(w).size() / 2));
        // A CD sector holds 588 sample pairs, 44100 / 75. A track of any other length would need
        // padding in the middle of the music.
        EXPECT_EQ(lengths.back() % 588, 0) << w;
        EXPECT_GT(lengths.back(), 0) << w;
    }
    // Played in order: the album without a gap or an added sample, then silence.
    const auto want = gaplessAlbum(sources);
    const auto got = joined(wavs);
    // This must hold before the next lines: the unsigned difference would wrap if the output were
    // shorter, and std::equal would read past its end.
    ASSERT_GE(got.size(), want.size());
    // Padding comes once, at the end of the disc, and is less than one sector of 588 * 2 shorts.
    EXPECT_LT(got.size() - want.size(), 588u * 2);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(want.size()), got.end(), [](short s) { return s == 0; }));
    // The third track's music starts in the second track's last part-sector.
    EXPECT_EQ(lengths[0], (52345 / 588) * 588);
    EXPECT_NE(result.err.find("Disc " + disc + ": " + DiscTime(lengths[0] + lengths[1] + lengths[2]) + ", 3 tracks"),
              std::string::npos)
        << result.err;
    // 52332 / 44100 is a little over one second, shown with the fraction dropped.
    EXPECT_NE(result.err.find("Disc: track 01 Intro.wav is shorter than 4 seconds (00:01)"), std::string::npos);
    EXPECT_NE(result.err.find("outside Latin-1"), std::string::npos);

    // The cue sheet, as our own reader of it and as a burning tool read it.
    const std::string cue = readText(disc + "/Live Album.cue");
    // Double quotes in a title become single ones, since they would end the quoted field. The
    // snowman stays in the sheet although it is reported as outside Latin-1. Each track has its
    // own file, so each index is zero.
    EXPECT_EQ(cue, "PERFORMER \"Various\"\nTITLE \"The Album\"\n"
                   "FILE \"01 Intro.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Intro 'live'\"\n"
                   "    PERFORMER \"The Artist\"\n    INDEX 01 00:00:00\n"
                   "FILE \"02 Song.wav\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Ça plane pour moi\"\n"
                   "    PERFORMER \"The Artist\"\n    INDEX 01 00:00:00\n"
                   "FILE \"03 Coda.wav\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"Coda ☃\"\n"
                   "    PERFORMER \"The Artist\"\n    INDEX 01 00:00:00\n");
    if (haveProgram("cdrdao")) {
        const std::string toc = out.file("toc.txt");
        // The sheet names its WAV files without a folder, so the tool is run inside the disc's
        // folder.
        ASSERT_EQ(runCommand("cd " + quote(disc) + " && cdrdao show-toc 'Live Album.cue' >" + quote(toc) + " 2>&1"), 0)
            << readText(toc);
        const std::string text = readText(toc);
        // Captures the sector number in brackets that follows the time on a START line.
        std::regex start(R"(START\s+\S+\(\s*(\d+)\))");
        std::vector<std::int64_t> starts;
        for (std::sregex_iterator it(text.begin(), text.end(), start), end; it != end; ++it)
            starts.push_back(std::stoll((*it)[1]));
        // The starts are sums of the lengths before, in sectors: 0, then 89, then the first two
        // tracks together.
        EXPECT_EQ(starts, (std::vector<std::int64_t>{0, lengths[0] / 588, (lengths[0] + lengths[1]) / 588})) << text;
    }

    // Levelled as an album by default: the same samples with one gain.
    ASSERT_EQ(runCli("convert --cd --dest " + quote(levelled.path()) + " " + quote(album)).status, 0);
    std::vector<std::string> gained;
    for (const auto& w : wavs)
        gained.push_back(levelled.file("Live Album/" + fs::path(w).filename().string()));
    const auto loud = joined(gained);
    // The peak is taken over all tracks, because an album gets one gain. Widening to int keeps the
    // absolute value of -32768 in range.
    int peak = 0;
    for (short s : got)
        peak = std::max(peak, std::abs(int(s)));
    // The gain is a whole percentage that lifts the peak to about 95 per cent of full scale: a
    // peak of 10000 gives 311. A peak already above 31129 gives 100, so nothing is made quieter.
    const int gain = peak > 31129 ? 100 : static_cast<int>(3112960.0 / peak);
    ASSERT_EQ(loud.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(loud[i], std::clamp(got[i] * gain / 100, -32768, 32767)) << i;
}

TEST_F(CdDiscRun, NamesRefusalsAndTheTrackLimit)
{
    TempDir out;
    fs::create_directories(out.file("Live Album"));
    // A second folder of the same name in the same run.
    const std::string other = src.file("other/Live Album");
    fs::create_directories(other);
    fs::copy_file(sources[0], other + "/x.mp3");
    auto result = runCli("convert --cd --dest " + quote(out.path()) + " " + quote(album) + " " + quote(other));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_empty(out.file("Live Album")));
    EXPECT_TRUE(fs::exists(out.file("Live Album (2)/Live Album (2).cue")));
    EXPECT_TRUE(fs::exists(out.file("Live Album (3)/x.wav")));

    // A file that cannot be converted: the disc is written without it, a warning names it.
    const std::string mixed = src.file("mixed/Mixed");
    fs::create_directories(mixed);
    fs::copy_file(sources[0], mixed + "/1.mp3");
    writeFile(mixed + "/2.mp3", std::vector<unsigned char>(3000, 'x'));
    TempDir partial;
    auto without = runCli("convert --cd --dest " + quote(partial.path()) + " " + quote(mixed));
    EXPECT_EQ(without.status, 1);
    EXPECT_TRUE(fs::exists(partial.file("Mixed/1.wav")));
    EXPECT_FALSE(fs::exists(partial.file("Mixed/2.wav")));
    EXPECT_EQ(readText(partial.file("Mixed/Mixed.cue")).find("2.wav"), std::string::npos);
    EXPECT_NE(without.err.find("Disc: " + mixed + "/2.mp3 could not be converted and is not on the disc"),
              std::string::npos)
        << without.err;

    // What a disc cannot be, each refused with a message that says what it can be.
    const struct {
        const char* options;
        const char* says;
    } refusals[] = {{"--format 1:4", "16-bit PCM"},
                    {"--normalize peak", "(album, album-loudness or off)"},
                    {"--normalize loudness", "(album, album-loudness or off)"},
                    {"--no-gapless", "gapless"}};
    for (const auto& refusal : refusals) {
        TempDir none;
        auto refused = runCli(std::string("convert --cd ") + refusal.options + " --dest " + quote(none.path()) + " " +
                              quote(album));
        EXPECT_EQ(refused.status, 2) << refusal.options;
        EXPECT_NE(refused.err.find(refusal.says), std::string::npos) << refused.err;
        EXPECT_TRUE(fs::is_empty(none.path())) << refusal.options;
    }

    // 100 tracks: no disc, every track's line says why.
    const std::string many = src.file("many/Hundred");
    fs::create_directories(many);
    for (int i = 0; i < 100; ++i)
        fs::copy_file(sources[0], many + "/" + std::to_string(1000 + i) + ".mp3");
    TempDir full;
    auto hundred = runCli("convert --cd --dest " + quote(full.path()) + " " + quote(many));
    EXPECT_EQ(hundred.status, 1);
    EXPECT_TRUE(fs::is_empty(full.path()));
    EXPECT_NE(hundred.out.find(many + "/1000.mp3\nNOT CONVERTED: MORE THAN 99 TRACKS FOR ONE CD!!!\n"), std::string::npos);
    EXPECT_NE(hundred.err.find("Disc Hundred not written: 100 tracks"), std::string::npos) << hundred.err;
}

TEST_F(CdDiscRun, StopPlacesNothingOfAnUnfinishedDisc)
{
    // Either pass of either levelling: the first pass (the stream decoded, its peak kept or
    // its tracks measured, by parts on workers with several jobs) and the second (the tracks
    // written with the disc's gain). With one job Stop comes while the pass shows progress;
    // with several as the pass begins (the workers are done with tracks this short before
    // the loop would show any).
    class Window : public ScriptedWindow {
    public:
        std::function<void(const std::string&)> onCaption;
        void SetStatusCaption(const std::string& text) override
        {
            ScriptedWindow::SetStatusCaption(text);
            if (onCaption)
                onCaption(text);
        }
    };
    const struct {
        NormalizeMode mode;
        const char* phase;
    } cases[] = {{NormalizeMode::album, "Converting"},
                 {NormalizeMode::album, "Normalizing"},
                 {NormalizeMode::albumLoudness, "Measuring loudness"},
                 {NormalizeMode::albumLoudness, "Normalizing"}};
    for (const auto& [mode, phase] : cases)
        for (const unsigned jobs : {1u, 4u}) {
            SCOPED_TRACE(std::string(phase) + " jobs " + std::to_string(jobs));
            setCurrentLanguage(Language::English);
            TempDir out;
            Window window;
            CConvertDlg dialog{&window};
            dialog.SetJobs(jobs);
            bool pressed = false;
            auto press = [&, phase = std::string(phase)](const std::string& caption) {
                if (!pressed && caption == phase) {
                    pressed = true;
                    dialog.OnStop();
                }
            };
            if (jobs == 1)
                window.onPump = [&] {
                    if (!window.statusCaptions.empty())
                        press(window.statusCaptions.back());
                };
            else
                window.onCaption = press;
            dialog.SetFiles(sources);
            dialog.SetDestination(out.path());
            dialog.SetPauseAfterProgress(false);
            dialog.SetCdDiscs(true);
            dialog.SetNormalizeMode(mode);
            dialog.OnInitDialog();
            dialog.OnStart();
            EXPECT_TRUE(pressed);
            ASSERT_EQ(window.lines.size(), 1u);
            EXPECT_EQ(window.lines[0].text, "Aborted at user request!");
            EXPECT_TRUE(fs::is_empty(out.path()));
        }
}

TEST_F(CdDiscRun, AlbumLoudnessLevelsTheDiscAsTheAlbumConversionDoes)
{
    // A quiet track (-27 LUFS) and a loud one (-3 LUFS, at 48 kHz: resampled), lengths no
    // multiple of 588 or 1152.
    const std::string folder = src.file("Quiet and Loud");
    fs::create_directories(folder);
    const struct {
        const char* name;
        int rate;
        long samples;
        const char* volume;
    } tracks[] = {{"1 Quiet.mp3", 44100, 136001, "0.0447"}, {"2 Loud.mp3", 48000, 150007, "0.707"}};
    for (const auto& t : tracks) {
        const std::string wav = src.file("t.wav");
        ASSERT_EQ(runCommand("sox -R -r " + std::to_string(t.rate) + " -c 2 -n -b 16 " + quote(wav) + " synth " +
                             std::to_string(t.samples) + "s sine 997 vol " + t.volume + " >/dev/null 2>&1"),
                  0);
        ASSERT_EQ(runCommand("lame --quiet --noreplaygain -b 192 " + quote(wav) + " " + quote(folder + "/" + t.name)), 0);
    }
    TempDir plain, disc, files;
    ASSERT_EQ(runCli("convert --cd --normalize off --dest " + quote(plain.path()) + " " + quote(folder)).status, 0);
    const std::string report = disc.file("levels.json");
    auto result = runCli("convert --cd --normalize album-loudness --report " + quote(report) + " --dest " +
                         quote(disc.path()) + " " + quote(folder));
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(runCli("convert --normalize album-loudness --dest " + quote(files.path()) + " " + quote(folder)).status, 0);

    std::vector<std::string> levelled, converted;
    std::vector<double> gains;
    for (const char* name : {"1 Quiet.wav", "2 Loud.wav"}) {
        SCOPED_TRACE(name);
        levelled.push_back(disc.file(std::string("Quiet and Loud/") + name));
        converted.push_back(files.file(name));
        const auto samples = readWavePcm(levelled.back());
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.size() / 2 % 588, 0u);
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_GT(*low, -32768);
        EXPECT_LT(*high, 32767);
        gains.push_back(gainBetween(readWavePcm(plain.file(std::string("Quiet and Loud/") + name)), samples));
    }
    // One gain for the disc: the loud master leads the album and is lowered, the quiet
    // track with it (alone it would be raised by 9 dB).
    EXPECT_NEAR(gains[0], gains[1], 0.01);
    EXPECT_LT(gains[0], -10.0);
    // The disc at the target as another meter reads it.
    const std::string whole = disc.file("disc.wav");
    ASSERT_EQ(runCommand("sox " + quote(levelled[0]) + " " + quote(levelled[1]) + " " + quote(whole)), 0);
    const auto lufs = ffmpegLoudness(whole);
    ASSERT_TRUE(lufs) << "ffmpeg is needed to measure the disc (scripts/setup installs it)";
    EXPECT_NEAR(*lufs, -18.0, 0.5);
    // Its tracks played in order are the album loudness conversion of the files, then
    // silence: the same measure, the same gain, the same rounding.
    const auto want = joined(converted);
    const auto got = joined(levelled);
    ASSERT_GE(got.size(), want.size());
    EXPECT_LT(got.size() - want.size(), 588u * 2);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(want.size()), got.end(), [](short s) { return s == 0; }));

    // Its parts measured one after the other give the same disc as side by side.
    TempDir serial;
    ASSERT_EQ(runCli("convert --jobs 1 --cd --normalize album-loudness --dest " + quote(serial.path()) + " " +
                     quote(folder))
                  .status,
              0);
    for (const char* name : {"1 Quiet.wav", "2 Loud.wav", "Quiet and Loud.cue"})
        EXPECT_EQ(readFile(serial.file(std::string("Quiet and Loud/") + name)),
                  readFile(disc.file(std::string("Quiet and Loud/") + name)))
            << name;

    // The report gives each track the disc's gain, its own loudness and true peak, and the
    // album's loudness, which the gain brings to the target.
    const auto json = nlohmann::json::parse(readText(report));
    ASSERT_EQ(json["files"].size(), 2u);
    const auto& quiet = json["files"][0];
    const auto& loud = json["files"][1];
    EXPECT_EQ(quiet["output"], levelled[0]);
    EXPECT_EQ(quiet["gain_db"], loud["gain_db"]);
    EXPECT_NEAR(quiet["gain_db"].get<double>(), gains[0], 0.02);
    EXPECT_EQ(quiet["album_loudness_lufs"], loud["album_loudness_lufs"]);
    EXPECT_NEAR(quiet["album_loudness_lufs"].get<double>() + quiet["gain_db"].get<double>(), -18.0, 0.01);
    EXPECT_NEAR(quiet["loudness_lufs"].get<double>(), -27.0, 0.5);
    EXPECT_NEAR(loud["loudness_lufs"].get<double>(), -3.0, 0.5);
    EXPECT_LT(loud["true_peak_dbtp"].get<double>(), 0.0);
    EXPECT_LT(quiet["true_peak_dbtp"].get<double>(), loud["true_peak_dbtp"].get<double>() - 20.0);
}

TEST_F(CdDiscRun, TheDialogLevelsADiscAsAnAlbumWhateverTheChoice)
{
    // Each choice beside "Normalize" with "CD album": a choice per file takes its album's
    // counterpart; the report says which levelling the tracks got.
    const struct {
        bool normalize;
        int choice;
        bool levelled;
        bool loudness;
    } cases[] = {{true, 0, true, false}, {true, 1, true, false}, {true, 2, true, true}, {true, 3, true, true},
                 {false, 3, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        setCurrentLanguage(Language::English);
        TempDir out;
        ScriptedWindow window;
        CConvertDlg dialog{&window};
        dialog.SetFiles(sources);
        dialog.SetDestination(out.path());
        dialog.SetPauseAfterProgress(false);
        dialog.OnInitDialog();
        window.checked[IDC_NORMALIZE] = c.normalize;
        window.checked[IDC_CD_ALBUM] = true;
        window.selections[IDC_NORMALIZE_MODE] = c.choice;
        dialog.OnStart();
        ASSERT_EQ(dialog.GetFileReports().size(), 3u);
        for (const auto& file : dialog.GetFileReports()) {
            EXPECT_EQ(file.extra["outcome"], "converted");
            EXPECT_EQ(file.extra["gain_db"].is_null(), !c.levelled);
            EXPECT_EQ(file.extra["album_loudness_lufs"].is_null(), !c.loudness);
            EXPECT_EQ(file.extra["loudness_lufs"].is_null(), !c.loudness);
            EXPECT_EQ(file.extra["gain_db"], dialog.GetFileReports()[0].extra["gain_db"]);
        }
        EXPECT_TRUE(fs::exists(out.file("Live Album/Live Album.cue")));
    }
}

TEST_F(CdDiscRun, ATrackThatCannotBeReadIsLeftOffWithItsCause)
{
    // The second track goes when the disc's first pass begins, by peak and by loudness: the
    // disc is written without it, and its line and the disc's warning say why.
    for (const auto& [mode, phase] : {std::pair{NormalizeMode::album, "Converting"},
                                      std::pair{NormalizeMode::albumLoudness, "Measuring loudness"}}) {
        SCOPED_TRACE(phase);
        setCurrentLanguage(Language::English);
        TempDir out;
        ScriptedWindow window;
        CConvertDlg dialog{&window};
        const std::string away = src.file("away.mp3");
        window.onPump = [&] {
            if (fs::exists(sources[1]) && !window.statusCaptions.empty() && window.statusCaptions.back() == phase)
                fs::rename(sources[1], away);
        };
        dialog.SetFiles(sources);
        dialog.SetDestination(out.path());
        dialog.SetPauseAfterProgress(false);
        dialog.SetCdDiscs(true);
        dialog.SetNormalizeMode(mode);
        dialog.OnInitDialog();
        dialog.OnStart();
        fs::rename(away, sources[1]);
        ASSERT_EQ(window.lines.size(), 6u);
        EXPECT_EQ(window.lines[2].text, sources[1]);
        EXPECT_EQ(window.lines[3].text, "CANNOT CONVERT CORRUPT FILE!!!");
        EXPECT_EQ(window.causes, std::vector<std::string>{sources[1] + ": No such file or directory"});
        const auto& notes = dialog.GetDiscNotes();
        EXPECT_NE(std::find(notes.begin(), notes.end(),
                            "Disc: " + sources[1] + " could not be converted and is not on the disc: No such file or directory"),
                  notes.end());
        EXPECT_TRUE(fs::exists(out.file("Live Album/01 Intro.wav")));
        EXPECT_FALSE(fs::exists(out.file("Live Album/02 Song.wav")));
        EXPECT_TRUE(fs::exists(out.file("Live Album/03 Coda.wav")));
    }
}

TEST(CdText, CutQuotedAndLatin1)
{
    struct Case {
        std::string text;
        std::string cue;
        bool wide;
    };
    const std::string eighty(80, 'a');
    // The limit is 80 characters, not bytes: 79 letters and one "é" fill it with 81 bytes, and the
    // second "é" goes. The quote and line break cases keep their length, as one character replaces
    // another.
    const Case cases[] = {
        {"plain", "plain", false},
        {"say \"hi\"", "say 'hi'", false},
        {eighty + "b", eighty, false},
        {std::string(79, 'a') + "éé", std::string(79, 'a') + "é", false},
        {std::string(79, 'a') + "☃x", std::string(79, 'a') + "☃", true},
        {"Ærø", "Ærø", false},
        {"line\nbreak", "line break", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CueText(c.text), c.cue) << c.text;
        EXPECT_EQ(OutsideLatin1(c.text), c.wide) << c.text;
    }
    EXPECT_EQ(DiscTime(0), "00:00");
    // One sample short of 62 seconds still shows 01:01, as part seconds are dropped. Minutes run
    // on past 99 and do not turn into hours.
    EXPECT_EQ(DiscTime(44100 * 61 + 44099), "01:01");
    EXPECT_EQ(DiscTime(std::int64_t(44100) * 60 * 100), "100:00");
}
