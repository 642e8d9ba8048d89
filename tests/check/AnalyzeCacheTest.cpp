/*
 * Checks that a result taken from the cache can stand in for a fresh check of the same MP3 file.
 * Files are written to temporary folders and dated an hour back, AnalyzeFileCached fills a
 * ResultsCache, and after a flush its answers are compared with those of AnalyzeFile or looked up
 * by the key of fileKeyOf. The ageing matters: a file just written is checked but not kept.
 * Language and file fault hooks are shared by the whole process, so tests that change them put
 * them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

#include "Mp3Fixtures.h"
#include "TestSupport.h"
#include "check/CAnalyzeDlg.h"
#include "check/CMp3Checker.h"
#include "check/FileAnalysis.h"
#include "check/MpegFrames.h"
#include "check/ResultsCache.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;

namespace {

// Sets a file's modification time an hour back, as the files of a collection are.
void age(const std::string& path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    // Sets access and modification time alike. A failed ASSERT returns from this function only, so
    // the caller goes on with a file that is not aged.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The test corpus: the encoders' files, the damaged ones, the standard's streams; copies
// of their own in `dir`, aged.
std::vector<std::string> corpus(const TempDir& dir)
{
    std::vector<std::string> files;
    auto add = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
        files.push_back(dir.file(name));
        writeFile(files.back(), bytes);
        age(files.back());
    };
    if (const Mp3Fixtures* fixtures = Mp3Fixtures::get()) {
        for (const auto& entry : std::filesystem::directory_iterator(fixtures->dir()))
            if (entry.path().extension() == ".mp3")
                add(entry.path().filename().string(), readFile(entry.path().string()));
        std::vector<unsigned char> sound = readFile(fixtures->file("cbr44.mp3"));
        std::vector<unsigned char> flipped = sound;
        // Damages single bytes at 4000, 7000, 10000 and so on, leaving the size as it was.
        for (std::size_t at = 4000; at < flipped.size(); at += 3000)
            flipped[at] ^= 0x5A;
        add("flipped.mp3", flipped);
        std::vector<unsigned char> joined = sound;
        append(joined, readFile(fixtures->file("lsf22.mp3")));
        add("joined.mp3", joined);
        std::vector<unsigned char> holes = sound;
        // Cuts out bytes 9000 to 9499, so the data after the gap follows directly; the source has
        // to be at least 9500 bytes long.
        holes.erase(holes.begin() + 9000, holes.begin() + 9500);
        add("holes.mp3", holes);
    }
    FrameSpec layer2;
    layer2.layer = 2;
    // The filler holds no 0xFF, the byte an MPEG frame header starts with, so the first header
    // lies at offset 777.
    std::vector<unsigned char> junk(777, 0x11);
    append(junk, frames(layer2, 40));
    add("frames.mp3", junk);
    add("empty.mp3", {});
    if (const auto vectors = vectorsDir())
        for (const auto& entry : std::filesystem::directory_iterator(*vectors))
            if (entry.path().extension() == ".bit")
                add(entry.path().filename().string(), readFile(entry.path().string()));
    // A directory is listed in no fixed order; sorting makes each run take the files in the same
    // one.
    std::sort(files.begin(), files.end());
    return files;
}

// Everything a run shows of a file: its lines, details and report in all three forms.
std::string shown(const std::string& path, const AnalysisOutcome& o)
{
    RunReport report;
    // Loaded in the language set at this moment, so two texts can be compared only if both are
    // built under the same language.
    report.title = loadString(61215);
    report.deep = o.deep;
    report.lines = {path, o.resultText};
    for (const auto& line : DetailLines(o.diagnosis))
        report.lines.push_back(line);
    report.files.push_back(CAnalyzeDlg::ReportOf(path, o));
    return renderText(report) + renderJson(report) + renderCsv(report) + std::to_string(o.code) + "|" + o.information +
           "|" + std::to_string(o.colour) + "|" + (o.needsAttention ? "attention" : "") + "|" + o.sampleRateName + "|" +
           std::to_string(o.sampleRate) + "|" + std::to_string(o.inputError) + "|" + o.cause + "|" + VerdictOf(o);
}

class AnalyzeCache : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves a test in the middle of its German part, so the next test
    // starts in English.
    void TearDown() override { setCurrentLanguage(Language::English); }
    ResultsCache::Options options() const
    {
        ResultsCache::Options o;
        o.folder = dir.file("cache");
        return o;
    }
    TempDir dir;
};

}  // namespace

TEST_F(AnalyzeCache, KeptResultsShowWhatAFreshCheckShowsOnTheWholeCorpus)
{
    TempDir files;
    const std::vector<std::string> paths = corpus(files);
    ASSERT_GT(paths.size(), 10u);
    for (const bool deep : {false, true}) {
        // Both passes use the same folder, so the thorough pass opens a cache that the plain pass
        // has already filled.
        ResultsCache cache(options());
        for (const auto& path : paths)
            AnalyzeFileCached(path, nullptr, false, deep, &cache);
        cache.flush();
        // The entries were stored under English. Showing them in German as well proves that a kept
        // result is not tied to the language it was stored in.
        for (const Language language : {Language::English, Language::German}) {
            setCurrentLanguage(language);
            for (const auto& path : paths) {
                SCOPED_TRACE(path + (deep ? " --deep" : "") + (language == Language::German ? " de" : " en"));
                const auto key = fileKeyOf(path);
                ASSERT_TRUE(key);
                // Without this, a file missing from the cache would simply be checked afresh and
                // the comparison below would pass without testing anything.
                ASSERT_TRUE(cache.lookup(*key, deep)) << "not kept";
                EXPECT_EQ(shown(path, AnalyzeFileCached(path, nullptr, false, deep, &cache)),
                          shown(path, AnalyzeFile(path, nullptr, false, deep)));
            }
        }
        setCurrentLanguage(Language::English);
    }
    // A plain check that takes a thorough entry shows what a plain check shows.
    TempDir deepOnly;
    ResultsCache::Options o = options();
    // A folder of its own, holding thorough entries only: a plain lookup that finds something here
    // can only have found one of those.
    o.folder = deepOnly.file("cache");
    ResultsCache cache(o);
    for (const auto& path : paths)
        AnalyzeFileCached(path, nullptr, false, true, &cache);
    cache.flush();
    int taken = 0;
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        // Has to come before the cached check, which may itself store a plain result and make the
        // lookup succeed. Not every file needs to be taken, but at least one does.
        taken += cache.lookup(*fileKeyOf(path), false) ? 1 : 0;
        EXPECT_EQ(shown(path, AnalyzeFileCached(path, nullptr, false, false, &cache)),
                  shown(path, AnalyzeFile(path, nullptr, false, false)));
    }
    EXPECT_GT(taken, 0);
}

TEST_F(AnalyzeCache, AKeptResultStandsForTheFileUntilItChanges)
{
    const Mp3Fixtures* fixtures = Mp3Fixtures::get();
    ASSERT_NE(fixtures, nullptr);
    const std::string path = dir.file("a.mp3");
    writeFile(path, readFile(fixtures->file("cbr44.mp3")));
    age(path);
    ResultsCache cache(options());
    // A result kept for this very key is what the check gives (no file is read).
    CheckResult kept;
    // Deliberately the wrong answer for a sound file: kNoHeader can only come from the cache,
    // kSound only from a real check.
    kept.walk.code = CMp3Checker::kNoHeader;
    cache.store(*fileKeyOf(path), kept, cache.now());
    cache.flush();
    EXPECT_EQ(AnalyzeFileCached(path, nullptr, false, false, &cache).code, CMp3Checker::kNoHeader);
    EXPECT_EQ(AnalyzeFile(path, nullptr, false, false).code, CMp3Checker::kSound);

    struct Change {
        const char* name;
        void (*apply)(const std::string& path);
    };
    // The changes add up, as the file is not restored between them. The first alters size and
    // time, the second the time and one bit, the third neither size nor modification time; it
    // leaves out age(), which would set a new modification time.
    const Change changes[] = {
        {"bytes added", [](const std::string& p) {
             auto b = readFile(p);
             b.push_back(0);
             writeFile(p, b);
             age(p);
         }},
        {"the same size, another time", [](const std::string& p) {
             auto b = readFile(p);
             b[5000] ^= 1;
             writeFile(p, b);
             age(p);
         }},
        {"mode changed (change time)", [](const std::string& p) { ::chmod(p.c_str(), 0600); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Stores the wrong answer again under the file's present key. After the first change the
        // old entry no longer matches, and without a new one the later cases would pass on a plain
        // miss.
        cache.store(*fileKeyOf(path), kept, cache.now());
        cache.flush();
        change.apply(path);
        EXPECT_EQ(AnalyzeFileCached(path, nullptr, false, false, &cache).code, CMp3Checker::kSound);
    }
    // Just written: checked, and not kept (a change in the same tick would look unchanged).
    TempDir fresh;
    ResultsCache::Options o = options();
    o.folder = fresh.file("cache");
    ResultsCache other(o);
    // Not aged this time, unlike everywhere else in these tests.
    writeFile(path, readFile(fixtures->file("cbr44.mp3")));
    EXPECT_EQ(AnalyzeFileCached(path, nullptr, false, false, &other).code, CMp3Checker::kSound);
    // Writes out whatever is pending, so that the failed lookup means nothing was stored rather
    // than not stored yet.
    other.flush();
    EXPECT_FALSE(other.lookup(*fileKeyOf(path), false));
}

TEST_F(AnalyzeCache, NothingIsKeptOfAReadFaultOrAFileThatCannotBeRead)
{
    const Mp3Fixtures* fixtures = Mp3Fixtures::get();
    ASSERT_NE(fixtures, nullptr);
    const std::string path = dir.file("faulty.mp3");
    writeFile(path, readFile(fixtures->file("cbr44.mp3")));
    // Rules out the file's newness as the reason why nothing is kept.
    age(path);
    ResultsCache cache(options());
    fileOpsTestHooks().failReadsOf = "faulty.mp3";
    fileOpsTestHooks().failReadsAfterBytes = 3000;
    for (const bool deep : {false, true})
        AnalyzeFileCached(path, nullptr, false, deep, &cache);
    // Clears the fault before the lookups and the last check; left set, it would also hit later
    // tests that read a file of this name.
    fileOpsTestHooks() = FileOpsTestHooks{};
    cache.flush();
    EXPECT_FALSE(cache.lookup(*fileKeyOf(path), false));
    EXPECT_FALSE(cache.lookup(*fileKeyOf(path), true));
    // Without the fault the same file is kept.
    AnalyzeFileCached(path, nullptr, false, false, &cache);
    cache.flush();
    // Shows that this file can be kept, so the two empty lookups above were due to the read fault.
    EXPECT_TRUE(cache.lookup(*fileKeyOf(path), false));
}
