// What the analysis and the conversion command share: the options of a run over files,
// the checks made before it, and the report and move after it.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliWindow.h"
#include "cli/Commands.h"
#include "platform/Executor.h"

namespace trackmend::cli {

struct RunOptions {
    std::vector<std::string> paths;
    std::string lang;
    unsigned jobs = trackmend::usableProcessors();
    std::string report;
    std::string moveFolder;
    bool recursive = false;
    bool deep = false;
    bool details = false;
    bool noCache = false;          // analyze: neither use nor keep results of earlier runs
};

// PATH, --lang, --jobs, --report, --move-corrupt, -r; the texts of --jobs and
// --move-corrupt by number (they differ between the commands).
void addRunOptions(CLI::App& command, RunOptions& options, int jobsText, int moveText);

// Refuses a report name not ending in .txt and a move target that is not a folder, then
// collects the files; nullopt once a message has gone to standard error.
std::optional<std::vector<std::string>> prepareRun(const RunOptions& options, CommandContext& context);

// Writes the report (the dialog's title) and moves the listed files; the exit status that
// results from `status` (2 for a report that could not be written, 1 after a failed move).
int finishRun(CJobDialog& dialog, CliWindow& window, const RunOptions& options, int status);

// Removes what runs that were ended left in `folder` (private files no one holds), each
// named on standard error.
void removeDebris(const std::string& folder, std::ostream& err);

// Why a report could not be put under this name (0 when it can): its folder, a folder of that
// name, or one of the run's sources there.
int reportPlaceError(const std::string& report, const std::vector<std::string>& sources);

}  // namespace trackmend::cli
