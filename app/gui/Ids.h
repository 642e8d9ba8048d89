// The program's fixed command numbers (menu, accelerators, toolbar). They never change:
// the help book and the tests refer to them. The dialogs' control numbers are in
// run/DialogWindow.h.
#pragma once

enum CommandId : int {
    ID_FILE_NEW = 57600,        // Ctrl+N: a new, empty document
    ID_ANALYZE = 57601,         // File > Analyze, Ctrl+O, first toolbar button
    ID_FILE_SAVE = 57603,       // Ctrl+S: the document's standard Save
    ID_EDIT_COPY = 57634,       // the standard edit and pane keys: no handler here
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_EXIT = 57665,
    ID_HELP_CONTENTS = 57667,   // Help > Contents, third toolbar button
    ID_HELP = 57670,            // F1
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_CONVERT = 32782,         // File > Convert, Ctrl+W, second toolbar button
    ID_APP_ABOUT = 32784,
    ID_ANALYZE_FOLDER = 32800,  // File > Analyze Folder: a folder with its sub-folders
    ID_CONVERT_FOLDER = 32801,  // File > Convert Folder
    ID_UNDO_REPAIR = 32802,     // File > Undo Repair: originals back from a repair's manifest

    // The Internet menu, in menu order.
    ID_INTERNET_NEWSLETTER = 32790,
    ID_INTERNET_HOME_PAGE,
    ID_INTERNET_PRODUCTS,
    ID_INTERNET_SUPPORT,
    ID_INTERNET_UPDATE,
    ID_INTERNET_RECOMMEND,
    ID_INTERNET_OFFERS,
    ID_INTERNET_LAST = ID_INTERNET_OFFERS,
};

// wx keeps menu and tool ids below 0x8000; the command numbers above that range are
// carried in their low 15 bits (57601 -> 24833, 32782 -> 14).
constexpr int WxId(int command)
{
    return command & 0x7FFF;
}

// Help contexts.
enum HelpContext : int {
    HELP_CONTENTS = 1010,
    HELP_MAIN_WINDOW = 1030,
    HELP_ANALYZE_DIALOG = 1040,
    HELP_CONVERT_DIALOG = 1050,
};
