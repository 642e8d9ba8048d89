/*
 * Registers the convert sub-command and runs it through the conversion dialog and a printing
 * window. Combinations of options that cannot go together are refused first, before any path is
 * resolved or the destination is touched. The dialog is then set up in two steps, around
 * OnInitDialog, and started. Its counters, the report step and the interrupt count are finally
 * folded into one exit code, with later tests outranking earlier ones.
 */
#include <memory>
#include <optional>
#include <ostream>

#include "cli/Cli.h"
#include "cli/CliWindow.h"
#include "cli/Commands.h"
#include "platform/Signals.h"
#include "cli/RunOptions.h"
#include "convert/CConvertDlg.h"
#include "platform/DisplayText.h"
#include "platform/FileOps.h"
#include "platform/PrivateFile.h"
#include "platform/StringTable.h"

namespace trackmend::cli {

namespace {

// Extends the common run options so that addRunOptions and finishRun can work on the same object.
struct ConvertOptions : RunOptions {
    std::string destination;
    std::string format = "1:1";
    bool noCorrupt = false;
    bool noNormalize = false;
    bool noGapless = false;
    std::string normalize;          // empty: not given
    bool cd = false;
};

// Knows the same names as the check on --normalize; a name added there must be added here too,
// because runConvert dereferences the result untested.
std::optional<NormalizeMode> normalizeModeOf(const std::string& name)
{
    if (name == "peak")
        return NormalizeMode::peak;
    if (name == "album")
        return NormalizeMode::album;
    if (name == "loudness")
        return NormalizeMode::loudness;
    if (name == "album-loudness")
        return NormalizeMode::albumLoudness;
    if (name == "off")
        return NormalizeMode::off;
    return std::nullopt;
}

int runConvert(const ConvertOptions& options, CommandContext& context)
{
    if (!isWritableFolder(options.destination)) {
        context.err << "trackmend-cli: " << displayText(formatText(62401, options.destination)) << '\n';
        return kExitRefused;
    }
    if (!options.normalize.empty() && options.noNormalize) {
        context.err << "trackmend-cli: " << loadString(63101) << '\n';
        return kExitRefused;
    }
    // The mode when --normalize is absent. --no-normalize wins over --cd, so both together give
    // off; --cd alone gives album, and neither gives peak.
    NormalizeMode mode = options.noNormalize ? NormalizeMode::off
                         : options.cd        ? NormalizeMode::album
                                             : NormalizeMode::peak;
    if (!options.normalize.empty())
        mode = *normalizeModeOf(options.normalize);
    if (options.cd) {
        // Holds the text number of the first conflict found, 0 for none: `--cd --format 1:4
        // --no-gapless` is refused for the format alone. The level test can only fail on an
        // explicit --normalize, since the defaults under --cd are album and off, so the message
        // has a name to show.
        int refusal = 0;
        if (options.format == "1:4")
            refusal = 63110;
        else if (options.noGapless)
            refusal = 63114;
        else if (mode == NormalizeMode::peak || mode == NormalizeMode::loudness)
            refusal = 63111;   // a disc is levelled as one album, or not at all
        if (refusal != 0) {
            context.err << "trackmend-cli: " << formatText(refusal, options.normalize) << '\n';
            return kExitRefused;
        }
    }
    auto files = prepareRun(options, context);
    if (!files)
        return kExitRefused;
    if (files->empty())
        return kExitAttention;   // each PATH that gave nothing has been named
    // Placed after the refusals, so a command line turned down above leaves the destination as it
    // was.
    removeDebris(options.destination, context.err);

    installInterruptHandler();
    // The first Ctrl-C reaches the dialog as a stop at its next pump; this cleanup is for a second
    // one, when the run is not waited for.
    setCleanupOnSecondInterrupt(removeLivePrivateFiles);
    CliWindow window(context.out, context.err, context.errIsTerminal);
    CConvertDlg dialog(&window);
    window.SetDialog(&dialog);
    window.SetChecked(IDC_DEEP_CHECK, options.deep);
    dialog.SetDetailLines(options.details);
    dialog.SetPauseAfterProgress(false);
    dialog.SetGapless(!options.noGapless);
    dialog.SetFiles(*files);
    dialog.SetDestination(options.destination);
    dialog.OnInitDialog();
    // Ticked after OnInitDialog, so that nothing it sets can override the command line. The format
    // was checked while parsing, so exactly one of the two boxes ends up ticked.
    window.SetChecked(IDC_FORMAT_PCM, options.format == "1:1");
    window.SetChecked(IDC_FORMAT_ADPCM, options.format == "1:4");
    window.SetChecked(IDC_TRY_CORRUPT, !options.noCorrupt);
    // The box says whether to level at all and SetNormalizeMode says how; both come from `mode`
    // and must agree.
    window.SetChecked(IDC_NORMALIZE, mode != NormalizeMode::off);
    dialog.SetNormalizeMode(mode);
    dialog.SetCdDiscs(options.cd);

    dialog.SetJobs(options.jobs);
    dialog.OnStart();
    context.out.flush();
    if (dialog.WasAborted())
        window.progressLine().clear();
    // The message is out; no report claims the run, no file is moved.
    if (dialog.EndedShortOfResources())
        return kExitShortOfResources;

    int status = kExitOk;
    if (dialog.GetFailedCount() > 0 || !dialog.GetCorruptFiles().empty() || context.pathProblems)
        status = kExitAttention;
    status = finishRun(dialog, window, options, status);
    // Replaces whatever finishRun returned, and the interrupt test below replaces this in turn: a
    // full disk gives 3, a full disk and Ctrl-C give 130.
    if (dialog.EndedForLackOfSpace())
        status = kExitNoSpace;
    if (interruptCount() > 0)
        status = kExitInterrupted;
    return status;
}

}  // namespace

CLI::App* addConvertCommand(CLI::App& app, CommandContext& context, bool named)
{
    // The callback's copy of the pointer keeps the options alive, as the parser writes into them
    // after this function has returned.
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand("convert", loadString(62410));
    if (!named)
        return command;
    addRunOptions(*command, *options, 62415, 62416);
    command->add_option("--dest", options->destination, loadString(62411))->required();
    command->add_option("--format", options->format, loadString(62412))->check(CLI::IsMember({"1:1", "1:4"}));
    command->add_flag("--no-corrupt", options->noCorrupt, loadString(62413));
    command->add_flag("--no-normalize", options->noNormalize, loadString(62414));
    command->add_flag("--no-gapless", options->noGapless, loadString(63100));
    command->add_flag("--cd", options->cd, loadString(63103));
    // When the option is absent the string stays empty, which runConvert reads as not given; `off`
    // is therefore a choice of its own, and is refused beside --no-normalize like the other names.
    command->add_option("--normalize", options->normalize, loadString(63102))
        ->check(CLI::IsMember({"peak", "album", "loudness", "album-loudness", "off"}));
    command->callback([options, &context] { context.exitCode = runConvert(*options, context); });
    return command;
}

}  // namespace trackmend::cli
