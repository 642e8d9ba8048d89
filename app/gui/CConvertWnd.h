// The window of the conversion dialog (template 143).
#pragma once

#include "app/gui/CJobWnd.h"

class CConvertWnd : public CJobWnd {
public:
    explicit CConvertWnd(wxWindow* parent);
};
