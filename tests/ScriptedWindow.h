// A dialog window for tests: answers questions and file dialogs from prepared values,
// records every call, and runs a callback on each message pump (to press Stop or Close
// in the middle of a run).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/DialogWindow.h"

namespace trackmend::test {

// Overrides record their arguments, answer from prepared members, or do both: a test fills the
// queues and maps, runs the code, then reads the members. Logs such as `progress` and
// `statusCaptions` keep the whole sequence, whereas `currentFile`, `destinationText` and the maps
// hold just the latest value.
class ScriptedWindow : public CDialogWindow {
public:
    struct Line {
        std::string text;
        unsigned long colour;
    };

    void SetInputFiles(const std::vector<std::string>& paths) override { inputFiles = paths; }
    // Empties the record too, so `lines` holds what the dialog would show now, not everything ever
    // added.
    void ClearResultLines() override { lines.clear(); }
    void AddResultLine(const std::string& text, unsigned long colour) override { lines.push_back({text, colour}); }
    void SetCurrentFile(const std::string& text) override { currentFile = text; }
    void SetStatusCaption(const std::string& text) override { statusCaptions.push_back(text); }
    void SetDestinationText(const std::string& text) override { destinationText = text; }
    void SetProgressBar(int percent) override { progress.push_back(percent); }
    void EnableControl(int id, bool enable) override { enabled[id] = enable; }
    // operator[] inserts an id not seen before as false, so `checked` also gains ids that were
    // merely asked about.
    bool IsChecked(int id) override { return checked[id]; }
    void SetChecked(int id, bool value) override { checked[id] = value; }
    // Looks the id up first so that an unset one gives -1; a new map entry would give 0, which
    // could pass for a real selection.
    int GetSelection(int id) override { return selections.count(id) ? selections[id] : -1; }

    bool AskYesNo(const std::string& text, MessageIcon) override
    {
        questions.push_back(text);
        // The queue is tested first because front() on an empty one is undefined. With {true,
        // false} prepared, three questions get yes, no, no.
        bool answer = !yesNoAnswers.empty() && yesNoAnswers.front();
        if (!yesNoAnswers.empty())
            yesNoAnswers.pop_front();
        return answer;
    }
    void ShowMessage(const std::string& text, MessageIcon icon) override
    {
        // Text and icon are pushed in the same call, so messages[i] and icons[i] belong together.
        messages.push_back(text);
        icons.push_back(icon);
    }
    std::optional<std::string> AskSavePath(const std::string& defaultName, const std::string& filter) override
    {
        // Both arguments go into one string: name "Results" and filter "F" are recorded as
        // "Results|F".
        saveDialogs.push_back(defaultName + "|" + filter);
        return next(savePaths);
    }
    std::optional<std::string> AskFolder(const std::string& title) override
    {
        folderDialogs.push_back(title);
        return next(folders);
    }
    void ShowLineCause(const std::string& path, const std::string& cause) override
    {
        causes.push_back(path + ": " + cause);
    }
    void ShowNotice(const std::string& text) override { notices.push_back(text); }
    void SetHelpContext(int context) override { helpContexts.push_back(context); }
    void Refresh() override { ++refreshes; }
    void PumpMessages() override
    {
        // Counted before the callback runs, so `onPump` can act at a chosen pump by testing
        // `pumps`; the first call sees 1.
        ++pumps;
        if (onPump)
            onPump();
    }
    void EndDialog() override { ++endDialogs; }
    void ShowWindow(bool visible) override { visibility.push_back(visible); }
    void RunConversion(const std::vector<std::string>& files, const std::string& destination) override
    {
        conversions.push_back({files, destination});
    }

    std::vector<std::string> causes;
    std::vector<std::string> notices;

    // Leaves the colours out so a test can compare the texts with a plain list of strings.
    std::vector<std::string> lineTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& l : lines)
            texts.push_back(l.text);
        return texts;
    }

    // Recorded calls.
    std::vector<std::string> inputFiles;
    std::vector<Line> lines;
    std::string currentFile;
    std::vector<std::string> statusCaptions;
    std::string destinationText;
    std::vector<int> progress;
    std::map<int, bool> enabled;
    std::map<int, bool> checked;
    std::map<int, int> selections;
    std::vector<std::string> questions;
    std::vector<std::string> messages;
    std::vector<MessageIcon> icons;
    std::vector<std::string> saveDialogs;
    std::vector<std::string> folderDialogs;
    std::vector<int> helpContexts;
    int refreshes = 0;
    int pumps = 0;
    int endDialogs = 0;
    std::vector<bool> visibility;
    struct Conversion {
        std::vector<std::string> files;
        std::string destination;
    };
    std::vector<Conversion> conversions;

    // Answers, taken in order; an empty queue means Cancel / No.
    std::deque<bool> yesNoAnswers;
    // A nullopt entry scripts a Cancel ahead of later answers: {nullopt, "a.txt"} cancels the
    // first dialog and answers the second.
    std::deque<std::optional<std::string>> savePaths;
    std::deque<std::optional<std::string>> folders;
    std::function<void()> onPump;

private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& queue)
    {
        if (queue.empty())
            return std::nullopt;
        // Copied before pop_front, which destroys the element that front() refers to.
        auto value = queue.front();
        queue.pop_front();
        return value;
    }
};

}  // namespace trackmend::test
