#include <algorithm>
#include <memory>
#include <ostream>
#include <thread>

#include "run/ResultsReport.h"
#include "cli/Cli.h"
#include "cli/CliWindow.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ParallelConverter.h"
#include "cli/RunOptions.h"
#include "convert/CConvertDlg.h"
#include "platform/DisplayText.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

struct ConvertOptions : RunOptions {
    std::string destination;
    std::string format = "1:1";
    bool noCorrupt = false;
    bool noNormalize = false;
    bool noGapless = false;
};

int runConvert(const ConvertOptions& options, CommandContext& context)
{
    if (!isWritableFolder(options.destination)) {
        context.err << "trackmend-cli: " << displayText(formatText(62401, options.destination)) << '\n';
        return kExitRefused;
    }
    auto files = prepareRun(options, context);
    if (!files)
        return kExitRefused;
    if (files->empty())
        return kExitAttention;   // each PATH that gave nothing has been named
    removeDebris(options.destination, context.err);

    installInterruptHandler();
    setCleanupOnSecondInterrupt(removeLivePrivateFiles);
    CliWindow window(context.out, context.err, context.errIsTerminal);
    CConvertDlg dialog(&window);
    window.SetDialog(&dialog);
    dialog.SetPauseAfterProgress(false);
    dialog.SetGapless(!options.noGapless);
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
    if (dialog.GetFailedCount() > 0 || !dialog.GetCorruptFiles().empty() || context.pathProblems)
        status = kExitAttention;
    status = finishRun(dialog, window, options, 61223, status);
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
    CLI::App* command = app.add_subcommand("convert", loadString(62410));
    addRunOptions(*command, *options, 62415, 62416);
    command->add_option("--dest", options->destination, loadString(62411))->required();
    command->add_option("--format", options->format, loadString(62412))->check(CLI::IsMember({"1:1", "1:4"}));
    command->add_flag("--no-corrupt", options->noCorrupt, loadString(62413));
    command->add_flag("--no-normalize", options->noNormalize, loadString(62414));
    command->add_flag("--no-gapless", options->noGapless, loadString(63100));
    command->callback([options, &context] { context.exitCode = runConvert(*options, context); });
    return command;
}

}  // namespace trackmend::cli
