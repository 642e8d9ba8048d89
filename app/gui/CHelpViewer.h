// Opens the help book at a context number: the program shows the book's HTML pages in the
// user's browser; the tests put a recorder in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>

class wxWindow;

class CHelpViewer {
public:
    virtual ~CHelpViewer() = default;
    virtual void ShowContext(int context) = 0;
};

// The page of a context in the book under `helpFolder` ("<folder>/<lang>/<context>.html"),
// English when the language's page is missing; empty when neither exists.
std::string HelpPagePath(const std::string& helpFolder, int context);

// The book's folder is asked for at each request (the data folder may move). A page that
// cannot be shown is one message through `tell`.
std::unique_ptr<CHelpViewer> MakeBrowserHelpViewer(std::function<std::string()> helpFolder,
                                                   std::function<void(const std::string&)> tell);

// Starts the desktop's browser on an address; false when none could be started. The
// toolkit's own error messages are held back: the caller says what failed, once.
bool LaunchBrowser(const std::string& address);
