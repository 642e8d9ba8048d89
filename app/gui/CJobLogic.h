// What a dialog window drives: the window-free run logic of its dialog (the analysis or
// the conversion run), reached through CJobDialog and the handlers of the buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/CJobDialog.h"
#include "run/DialogWindow.h"

class CJobLogic {
public:
    virtual ~CJobLogic() = default;
    virtual CJobDialog& Dialog() = 0;
    // When the window is shown: input list, flags, options, help context.
    virtual void OnInitDialog() = 0;
    virtual void OnStart() = 0;
    virtual void OnSaveResults() = 0;
    virtual void OnMoveCorruptFiles() = 0;
};

using AnalyzeLogicFactory =
    std::function<std::unique_ptr<CJobLogic>(CDialogWindow& window, const std::vector<std::string>& paths)>;
using ConvertLogicFactory = std::function<std::unique_ptr<CJobLogic>(
    CDialogWindow& window, const std::vector<std::string>& paths, const std::string& destination)>;

// The program's own run logic for the two dialogs.
std::unique_ptr<CJobLogic> MakeAnalyzeLogic(CDialogWindow& window, const std::vector<std::string>& paths);
std::unique_ptr<CJobLogic> MakeConvertLogic(CDialogWindow& window, const std::vector<std::string>& paths,
                                            const std::string& destination);
