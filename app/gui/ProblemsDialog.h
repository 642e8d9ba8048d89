// The Details window of both job dialogs: one file's problems, one row each (time, byte,
// frame, text), damage in red; a plain sentence when there are none.
#pragma once

class wxWindow;

namespace trackmend {
struct FileReport;
}

void ShowProblemsDialog(wxWindow* parent, const trackmend::FileReport& file);
