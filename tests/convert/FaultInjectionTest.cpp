#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "Mp3Fixtures.h"
#include "ScriptedWindow.h"
#include "TestSupport.h"
#include "convert/CConvertDlg.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

using namespace trackmend;
using namespace trackmend::test;
namespace fs = std::filesystem;

namespace {

// Runs a conversion of one copy of a fixture and lets a test break something on the way.
class Faults : public ::testing::Test {
protected:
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

    void SetUp() override
    {
        setCurrentLanguage(Language::English);
        const Mp3Fixtures* fixtures = Mp3Fixtures::get();
        if (fixtures == nullptr)
            GTEST_FAIL() << "lame and sox are needed to make the test files (scripts/setup installs the tools)";
        source = in.file("song.mp3");
        fs::copy_file(fixtures->file("vbr.mp3"), source);
        original = readFile(source);
    }
    void TearDown() override { fileOpsTestHooks() = FileOpsTestHooks{}; }

    void run()
    {
        dialog.SetFiles({source});
        dialog.SetDestination(out.path());
        dialog.SetPauseAfterProgress(false);
        dialog.OnInitDialog();
        dialog.OnStart();
    }
    bool outputEmpty() const { return fs::is_empty(out.path()); }

    TempDir in, out;
    std::string source;
    std::vector<unsigned char> original;
    Window window;
    CConvertDlg dialog{&window};
};

}  // namespace

TEST_F(Faults, ReadErrorInTheMiddleOfTheSource)
{
    fileOpsTestHooks().failReadsOf = "song.mp3";
    fileOpsTestHooks().failReadsAfterBytes = 20000;
    run();
    ASSERT_EQ(window.lines.size(), 2u);
    EXPECT_EQ(window.lines[0].text, source);
    EXPECT_EQ(window.lines[1].text, "CANNOT CONVERT CORRUPT FILE!!!");
    EXPECT_EQ(window.lines[1].colour, kLineRed);
    EXPECT_TRUE(outputEmpty());  // no shorter file that looks finished
    EXPECT_EQ(readFile(source), original);
}

TEST_F(Faults, SourceRemovedBetweenTheCheckAndTheConversion)
{
    window.onCaption = [this](const std::string& text) {
        if (text == "Converting")
            fs::rename(source, in.file("elsewhere.mp3"));
    };
    run();
    ASSERT_EQ(window.lines.size(), 2u);
    EXPECT_EQ(window.lines[0].text, source);
    EXPECT_EQ(window.lines[1].text, "CANNOT CONVERT CORRUPT FILE!!!");
    EXPECT_TRUE(outputEmpty());
    EXPECT_EQ(readFile(in.file("elsewhere.mp3")), original);
}

TEST_F(Faults, DestinationTakesNoNewFiles)
{
    fileOpsTestHooks().failTemporaryFiles = EACCES;
    run();
    ASSERT_EQ(window.lines.size(), 2u);
    EXPECT_EQ(window.lines[0].text, source);
    EXPECT_EQ(window.lines[1].text, "CANNOT CONVERT CORRUPT FILE!!!");
    EXPECT_TRUE(dialog.GetCorruptFiles().empty());  // not the source's fault
    EXPECT_TRUE(outputEmpty());
    EXPECT_EQ(window.messages, std::vector<std::string>{"Conversion Complete"});
}
