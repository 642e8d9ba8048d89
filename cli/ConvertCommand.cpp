#include <algorithm>
#include <memory>
#include <ostream>
#include <thread>
#include <unistd.h>

#include "check/ResultsReport.h"
#include "cli/Cli.h"
#include "cli/CliWindow.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ParallelConverter.h"
#include "cli/PathCollection.h"
#include "cli/TemporaryFiles.h"
#include "convert/CConvertDlg.h"
#include "platform/FileOps.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

struct ConvertOptions {
    std::vector<std::string> paths;
    std::string destination;
    std::string format = "1:1";
    bool noCorrupt = false;
    bool noNormalize = false;
    std::string lang;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string report;
    std::string moveFolder;
    bool recursive = false;
};

int runConvert(const ConvertOptions& options, CommandContext& context)
{
    auto refuse = [&](const std::string& text) {
        context.err << "trackmend-cli: " << text << '\n';
        return kExitRefused;
    };
    if (pathKind(options.destination) != PathKind::Directory || ::access(options.destination.c_str(), W_OK | X_OK) != 0)
        return refuse(formatText(62401, options.destination));
    if (!options.report.empty() && !HasTxtExtension(options.report))
        return refuse(formatText(62004, options.report));
    if (!options.moveFolder.empty() && pathKind(options.moveFolder) != PathKind::Directory)
        return refuse(formatText(62007, options.moveFolder, systemErrorText(ENOTDIR)));
    auto files = collectFiles(options.paths, options.recursive, context.err);
    if (!files)
        return kExitRefused;

    installInterruptHandler();
    setCleanupOnSecondInterrupt(removeTrackedTemporaryFiles);
    CliWindow window(context.out, context.err, context.errIsTerminal);
    CConvertDlg dialog(&window);
    window.SetDialog(&dialog);
    dialog.SetPauseAfterProgress(false);
    dialog.SetTemporaryFileObserver(trackTemporaryFile);
    dialog.SetFiles(*files);
    dialog.SetDestination(options.destination);
    dialog.OnInitDialog();
    window.SetChecked(IDC_FORMAT_PCM, options.format == "1:1");
    window.SetChecked(IDC_FORMAT_ADPCM, options.format == "1:4");
    window.SetChecked(IDC_TRY_CORRUPT, !options.noCorrupt);
    window.SetChecked(IDC_NORMALIZE, !options.noNormalize);

    std::unique_ptr<ParallelConverter> workers;
    const unsigned jobs = static_cast<unsigned>(std::min<std::size_t>(options.jobs, files->size()));
    if (jobs > 1) {
        workers = std::make_unique<ParallelConverter>(dialog, jobs, window);
        dialog.SetFileStep([&workers](std::size_t index, const std::string& path, CConvertDlg& dlg) {
            return (*workers)(index, path, dlg);
        });
    }
    dialog.OnStart();
    workers.reset();
    context.out.flush();
    if (dialog.WasAborted())
        window.progressLine().clear();

    int status = kExitOk;
    if (dialog.GetFailedCount() > 0 || !dialog.GetCorruptFiles().empty())
        status = kExitAttention;
    if (!options.report.empty()) {
        int error = WriteResultsReport(options.report, loadString(61223), dialog.GetResultLines());
        if (error != 0) {
            window.progressLine().message("trackmend-cli: " + formatText(62005, options.report, systemErrorText(error)));
            status = kExitRefused;
        }
    }
    if (!options.moveFolder.empty()) {
        window.SetMoveFolder(options.moveFolder);
        dialog.OnMoveCorruptFiles();
        if (dialog.GetMoveFailures() > 0 && status == kExitOk)
            status = kExitAttention;
    }
    if (dialog.EndedForLackOfSpace())
        status = kExitNoSpace;
    if (interruptCount() > 0)
        status = kExitInterrupted;
    return status;
}

}  // namespace

CLI::App* addConvertCommand(CLI::App& app, CommandContext& context)
{
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand("convert", "Convert MPEG audio files to WAVE files in a folder.");
    command->add_option("PATH", options->paths, "Files, or folders of .mp3 files")->required();
    command->add_option("--dest", options->destination, "Folder that receives the WAVE files")->required();
    command->add_option("--format", options->format, "1:1 (16-bit PCM, default) or 1:4 (IMA ADPCM)")
        ->check(CLI::IsMember({"1:1", "1:4"}));
    command->add_flag("--no-corrupt", options->noCorrupt, "Do not try to convert corrupt files");
    command->add_flag("--no-normalize", options->noNormalize, "Do not normalise the converted files");
    command->add_option("--lang", options->lang, "Language of the texts: en or de")->check(CLI::IsMember({"en", "de"}));
    command->add_option("-j,--jobs", options->jobs, "Files converted at once (default: all processors)")
        ->check(CLI::PositiveNumber);
    command->add_option("--report", options->report, "Write the results report to FILE (.txt)");
    command->add_option("--move-corrupt", options->moveFolder, "Move the files that were not converted cleanly into DIR");
    command->add_flag("-r,--recursive", options->recursive, "Take the sub-folders of folders too");
    command->callback([options, &context] { context.exitCode = runConvert(*options, context); });
    return command;
}

}  // namespace trackmend::cli
