// The Details window of both job dialogs: one file's problems, one row each (time, byte,
// frame, text), damage in red; a plain sentence when there are none. Above them, why the
// file failed when it did.
#pragma once

#include <string>

class wxWindow;

namespace trackmend {
struct FileReport;
}

// `cause`: the sentence that says why the file failed (its lines' tooltip), or empty.
void ShowProblemsDialog(wxWindow* parent, const trackmend::FileReport& file, const std::string& cause = std::string());
