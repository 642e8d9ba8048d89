// The loudness modes of a conversion run, on MP3 files of known level made by sox and lame:
// the target met as an independent meter (ffmpeg's ebur128 filter) reads it, the true peak
// held at the ceiling, one gain for every file of an album, no clipped sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "ScriptedWindow.h"
#include "TestSupport.h"
#include "audio/WaveTestSupport.h"
#include "convert/CConvertDlg.h"
#include "convert/LoudnessMeter.h"
#include "platform/StringTable.h"
#include "run/Report.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// Two albums: "a" a quiet sine (-27 LUFS) and a loud master (-3 LUFS); "b" quiet music with a
// burst near full scale (the target would lift it far past the ceiling) and digital silence.
class Albums {
public:
    static const Albums* get()
    {
        static const std::unique_ptr<Albums> made = [] {
            auto albums = std::make_unique<Albums>();
            return albums->make() ? std::move(albums) : nullptr;
        }();
        return made.get();
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    std::vector<std::string> files() const
    {
        return {file("a/1-quiet.mp3"), file("a/2-loud.mp3"), file("b/1-burst.mp3"), file("b/2-silent.mp3")};
    }
    TempDir dir;

private:
    bool make()
    {
        if (!haveProgram("sox") || !haveProgram("lame"))
            return false;
        std::filesystem::create_directories(dir.file("a"));
        std::filesystem::create_directories(dir.file("b"));
        const std::string sox = "sox -n -r 44100 -c 2 -b 16 ";
        const std::string lame = "lame --quiet --noreplaygain -b 192 ";
        auto sh = [](const std::string& command) { return runCommand(command + " >/dev/null 2>&1") == 0; };
        return sh(sox + dir.file("q.wav") + " synth 6 sine 997 vol 0.0447") &&
               sh(sox + dir.file("l.wav") + " synth 6 sine 997 vol 0.707") &&
               sh(sox + dir.file("b.wav") + " synth 3 sine 440 vol 0.02 : synth 0.01 square 1000 vol 0.8 : synth 3 sine 440 vol 0.02") &&
               sh(sox + dir.file("s.wav") + " trim 0 4") &&
               sh(lame + dir.file("q.wav") + " " + file("a/1-quiet.mp3")) &&
               sh(lame + dir.file("l.wav") + " " + file("a/2-loud.mp3")) &&
               sh(lame + dir.file("b.wav") + " " + file("b/1-burst.mp3")) &&
               sh(lame + dir.file("s.wav") + " " + file("b/2-silent.mp3"));
    }
};

LoudnessFigures ourFigures(const std::vector<std::int16_t>& samples)
{
    std::vector<float> frames(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        frames[i] = samples[i] / 32768.0f;
    LoudnessMeter meter;
    meter.add(frames.data(), frames.size() / 2);
    return meter.figures();
}

class LevellingRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        setCurrentLanguage(Language::English);
        albums = Albums::get();
        if (albums == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
    }
    // Converts every file into a folder of its own; the samples of each output by name.
    std::map<std::string, std::vector<std::int16_t>> convert(bool normalize, int mode, int option = 0)
    {
        auto out = std::make_unique<TempDir>();
        ScriptedWindow window;
        CConvertDlg dialog(&window);
        dialog.SetFiles(albums->files());
        dialog.SetDestination(out->path());
        dialog.SetPauseAfterProgress(false);
        dialog.OnInitDialog();
        window.checked[IDC_FORMAT_PCM] = option == 0;
        window.checked[IDC_FORMAT_ADPCM] = option == 1;
        window.checked[IDC_NORMALIZE] = normalize;
        window.selections[IDC_NORMALIZE_MODE] = mode;
        dialog.OnStart();
        EXPECT_EQ(dialog.GetFailedCount(), 0);
        reports.clear();
        for (const auto& file : dialog.GetFileReports())
            reports[std::filesystem::path(file.path).stem().string()] = file.extra;
        std::map<std::string, std::vector<std::int16_t>> samples;
        for (const auto& name : {"1-quiet", "2-loud", "1-burst", "2-silent"}) {
            const std::string path = out->file(std::string(name) + ".wav");
            samples[name] = toSamples(readAll(path));
            paths[name] = path;
        }
        folders.push_back(std::move(out));
        return samples;
    }

    const Albums* albums = nullptr;
    std::map<std::string, std::string> paths;   // of the last conversion
    std::map<std::string, nlohmann::ordered_json> reports;   // its report's conversion fields
    std::vector<std::unique_ptr<TempDir>> folders;
};

const double kCeilingDb = -1.0;

void expectNoClippedSample(const std::map<std::string, std::vector<std::int16_t>>& outputs)
{
    for (const auto& [name, samples] : outputs) {
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_GT(*low, -32768) << name;
        EXPECT_LT(*high, 32767) << name;
    }
}

}  // namespace

TEST_F(LevellingRun, LoudnessPerFileMeetsTheTargetUnderTheCeiling)
{
    const auto plain = convert(false, 0);
    const auto levelled = convert(true, 2);
    expectNoClippedSample(levelled);
    // The float path trims and resamples as the 16-bit one: the same samples in place.
    for (const auto& [name, samples] : plain)
        EXPECT_EQ(levelled.at(name).size(), samples.size()) << name;
    // Raised and lowered to -18 LUFS, as another meter reads the files.
    for (const auto& name : {"1-quiet", "2-loud"}) {
        SCOPED_TRACE(name);
        const LoudnessFigures before = ourFigures(plain.at(name));
        ASSERT_TRUE(before.loudness);
        EXPECT_NEAR(gainBetween(plain.at(name), levelled.at(name)), -18.0 - *before.loudness, 0.05);
        if (auto lufs = ffmpegLoudness(paths[name]))
            EXPECT_NEAR(*lufs, -18.0, 0.5);
        else
            EXPECT_NEAR(*ourFigures(levelled.at(name)).loudness, -18.0, 0.5);
    }
    // One is raised by 9 dB, the loud master lowered by 15 dB.
    EXPECT_NEAR(*ourFigures(plain.at("1-quiet")).loudness, -27.0, 0.5);
    EXPECT_NEAR(*ourFigures(plain.at("2-loud")).loudness, -3.0, 0.5);

    // The burst holds the gain down: its true peak lands on the ceiling, the loudness stays short.
    const LoudnessFigures burst = ourFigures(levelled.at("1-burst"));
    EXPECT_LE(20 * std::log10(burst.truePeak), kCeilingDb);
    EXPECT_NEAR(20 * std::log10(burst.truePeak), kCeilingDb, 0.05);
    EXPECT_LT(*burst.loudness, -18.5);

    // Silence keeps gain 1: only the rounding of the decoder's values (to nearest instead of
    // toward zero) may differ, by one step at most.
    const auto& silent = levelled.at("2-silent");
    ASSERT_EQ(silent.size(), plain.at("2-silent").size());
    for (std::size_t i = 0; i < silent.size(); ++i)
        ASSERT_LE(std::abs(silent[i] - plain.at("2-silent")[i]), 1) << i;
}

TEST_F(LevellingRun, LoudnessPerAlbumGivesEveryFileOfAnAlbumOneGain)
{
    const auto plain = convert(false, 0);
    const auto levelled = convert(true, 3);
    expectNoClippedSample(levelled);
    // Album "a": one gain, the album together at -18 LUFS; the quiet track stays quiet.
    const double quiet = gainBetween(plain.at("1-quiet"), levelled.at("1-quiet"));
    const double loud = gainBetween(plain.at("2-loud"), levelled.at("2-loud"));
    EXPECT_NEAR(quiet, loud, 0.01);
    std::vector<std::int16_t> album = levelled.at("1-quiet");
    album.insert(album.end(), levelled.at("2-loud").begin(), levelled.at("2-loud").end());
    EXPECT_NEAR(*ourFigures(album).loudness, -18.0, 0.5);
    EXPECT_LT(*ourFigures(levelled.at("1-quiet")).loudness, -18.0 - 20.0);
    if (haveProgram("ffmpeg") && haveProgram("sox")) {
        const std::string joined = folders.back()->file("album-a.wav");
        ASSERT_EQ(runCommand("sox '" + paths["1-quiet"] + "' '" + paths["2-loud"] + "' '" + joined + "'"), 0);
        EXPECT_NEAR(*ffmpegLoudness(joined), -18.0, 0.5);
    }
    // Album "b": the burst's true peak holds the album's gain, which the silent file shares.
    const LoudnessFigures burst = ourFigures(levelled.at("1-burst"));
    EXPECT_NEAR(20 * std::log10(burst.truePeak), kCeilingDb, 0.05);
    EXPECT_LE(20 * std::log10(burst.truePeak), kCeilingDb);
}

TEST_F(LevellingRun, PeakPerAlbumGivesEveryFileOfAnAlbumOneGain)
{
    const auto plain = convert(false, 0);
    const auto levelled = convert(true, 1);
    expectNoClippedSample(levelled);
    // The loud track's peak decides album "a": both get its gain; alone, the quiet one would
    // be lifted far more.
    const double quiet = gainBetween(plain.at("1-quiet"), levelled.at("1-quiet"));
    const double loud = gainBetween(plain.at("2-loud"), levelled.at("2-loud"));
    EXPECT_NEAR(quiet, loud, 0.01);
    const auto peak = [](const std::vector<std::int16_t>& s) {
        int p = 0;
        for (auto v : s)
            p = std::max(p, std::abs(int(v)));
        return p;
    };
    EXPECT_GE(peak(levelled.at("2-loud")), 0.94 * 32768);
    EXPECT_LE(peak(levelled.at("2-loud")), 31129);
    EXPECT_LT(peak(levelled.at("1-quiet")), 0.1 * 32768);
}

TEST_F(LevellingRun, AStopBeforeAnAlbumIsMeasuredPlacesNoneOfItsFiles)
{
    // In both album modes: Stop during the first pass over album "b" (its second file).
    for (const int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        TempDir out;
        ScriptedWindow window;
        CConvertDlg dialog(&window);
        dialog.SetFiles(albums->files());
        dialog.SetDestination(out.path());
        dialog.SetPauseAfterProgress(false);
        dialog.OnInitDialog();
        window.selections[IDC_NORMALIZE_MODE] = mode;
        bool pressed = false;
        window.onPump = [&] {
            if (!pressed && window.currentFile == albums->file("b/2-silent.mp3") && !window.progress.empty() &&
                window.progress.back() > 0) {
                pressed = true;
                dialog.OnStop();
            }
        };
        dialog.OnStart();
        ASSERT_TRUE(pressed);
        ASSERT_EQ(window.lines.size(), 5u);
        EXPECT_EQ(window.lines[1].text, "MP3 to WAV conversion successful!!");
        EXPECT_EQ(window.lines[3].text, "MP3 to WAV conversion successful!!");
        EXPECT_EQ(window.lines[4].text, "Aborted at user request!");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"1-quiet.wav", "2-loud.wav"}));
    }
}

TEST_F(LevellingRun, TheReportGivesEachFilesLevelling)
{
    const auto plain = convert(false, 0);
    for (const auto& [name, fields] : reports) {
        EXPECT_EQ(fields["outcome"], "converted") << name;
        for (const char* key : {"gain_db", "loudness_lufs", "true_peak_dbtp", "album_loudness_lufs"})
            EXPECT_TRUE(fields[key].is_null()) << name << " " << key;
    }
    // Per file: the gain, the file's loudness and true peak before it; no album.
    const auto levelled = convert(true, 2);
    const auto& quiet = reports["1-quiet"];
    EXPECT_NEAR(quiet["gain_db"].get<double>(), gainBetween(plain.at("1-quiet"), levelled.at("1-quiet")), 0.02);
    EXPECT_NEAR(quiet["loudness_lufs"].get<double>() + quiet["gain_db"].get<double>(), -18.0, 0.01);
    const auto& burst = reports["1-burst"];
    EXPECT_NEAR(burst["true_peak_dbtp"].get<double>() + burst["gain_db"].get<double>(), -1.0, 0.02);
    EXPECT_TRUE(burst["album_loudness_lufs"].is_null());
    EXPECT_EQ(reports["2-silent"]["gain_db"], 0.0);
    EXPECT_TRUE(reports["2-silent"]["loudness_lufs"].is_null());
    // Per album: one gain and one album loudness for the files of a folder.
    convert(true, 3);
    EXPECT_EQ(reports["1-quiet"]["gain_db"], reports["2-loud"]["gain_db"]);
    EXPECT_EQ(reports["1-quiet"]["album_loudness_lufs"], reports["2-loud"]["album_loudness_lufs"]);
    EXPECT_NEAR(reports["1-quiet"]["album_loudness_lufs"].get<double>() + reports["1-quiet"]["gain_db"].get<double>(),
                -18.0, 0.01);
    EXPECT_EQ(reports["1-burst"]["gain_db"], reports["2-silent"]["gain_db"]);
    // The peak modes give their gain alone.
    convert(true, 1);
    EXPECT_EQ(reports["1-quiet"]["gain_db"], reports["2-loud"]["gain_db"]);
    EXPECT_GT(reports["1-quiet"]["gain_db"].get<double>(), 0.0);
    EXPECT_TRUE(reports["1-quiet"]["loudness_lufs"].is_null());
}
