// The program's language, by the rule of the command line (LC_ALL, LC_MESSAGES, LANG),
// for our own texts, wx's stock texts and the desktop's dialogs alike.
#pragma once

// Before the toolkit starts: decides the language and lets the desktop's own dialogs
// (file choosers) speak it, also when the German locale is not installed.
void PrepareLanguage();
// After the toolkit started: wx's own catalogue (Yes, No, Cancel, ...) in that language.
void LoadToolkitCatalogue();
