// What a dialog window drives: the window-free run logic of its dialog (the analysis or
// the conversion run), reached through CJobDialog and the handlers of the buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/CJobDialog.h"
#include "run/DialogWindow.h"

// What a run did, for the main window's summary.
struct RunFacts {
    bool ran = false;              // Start was pressed at least once
    bool conversion = false;
    int files = 0;                 // files that got their result lines
    int attention = 0;             // of them, in the list of files that need attention
    bool stopped = false;          // ended by Stop or Close before its last file
    std::string destination;       // of a conversion
};

class CJobLogic {
public:
    virtual ~CJobLogic() = default;
    virtual CJobDialog& Dialog() = 0;
    // When the window is shown: input list, flags, options, help context.
    virtual void OnInitDialog() = 0;
    virtual void OnStart() = 0;
    virtual void OnSaveResults() = 0;
    virtual void OnMoveCorruptFiles() = 0;
    // The last run's facts; nothing ran by default.
    virtual RunFacts Facts() const { return RunFacts(); }
    // The facts in a few sentences, with the report saved as `report` (empty: none);
    // empty when nothing ran.
    std::string Summary(const std::string& report) const;
};

using AnalyzeLogicFactory =
    std::function<std::unique_ptr<CJobLogic>(CDialogWindow& window, const std::vector<std::string>& paths)>;
using ConvertLogicFactory = std::function<std::unique_ptr<CJobLogic>(
    CDialogWindow& window, const std::vector<std::string>& paths, const std::string& destination)>;

// The program's own run logic for the two dialogs.
std::unique_ptr<CJobLogic> MakeAnalyzeLogic(CDialogWindow& window, const std::vector<std::string>& paths);
std::unique_ptr<CJobLogic> MakeConvertLogic(CDialogWindow& window, const std::vector<std::string>& paths,
                                            const std::string& destination);
