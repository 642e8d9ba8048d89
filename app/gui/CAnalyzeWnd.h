// The window of the analysis dialog (template 130).
#pragma once

#include "app/gui/CJobWnd.h"

class CAnalyzeWnd : public CJobWnd {
public:
    explicit CAnalyzeWnd(wxWindow* parent);
};
