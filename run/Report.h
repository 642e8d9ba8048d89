// The results report of a run in its three forms: the text of Save Results, a JSON document
// and a CSV table (one row per problem). The conversion and repair runs add their own fields
// through `extra` (JSON keys after the common ones, in the order added) and the CSV columns
// of their run; the common fields stay as they are.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayText.h"   // displayText, isValidUtf8: how names are shown
#include "run/Problem.h"

namespace trackmend {

class ProtectedFiles;

// The stream as the diagnosis saw it, from its first audio frame.
struct StreamFacts {
    bool mpeg1 = true;
    int layer = 3;
    int sampleRate = 44100;
    int channels = 2;
    int bitrateKbps = 128;
    bool vbr = false;
    std::int64_t frames = 0;       // audio frames
    std::int64_t durationMs = 0;
};

struct FileReport {
    std::string path;
    std::string verdict;           // "ok", "convert", "corrupt", "unknown"
    int result = 0;                // the walk's result code
    std::vector<std::string> lines;
    std::optional<StreamFacts> stream;
    std::vector<Problem> problems;
    // Fields of the conversion or repair, in order, after "problems".
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
};

enum class RunKind { Analysis, Conversion, Repair };

struct RunReport {
    RunKind run = RunKind::Analysis;
    std::string title;             // the text report's title ("Analyzing Results", ...)
    bool deep = false;
    bool interrupted = false;
    std::vector<std::string> lines;   // the result lines as the dialog holds them (text form)
    std::vector<FileReport> files;    // the files the run reached, in selection order
};

enum class ReportForm { Text, Json, Csv };

// The form a report name asks for by its extension (any case); nullopt for another name.
std::optional<ReportForm> reportFormOf(const std::string& path);

// "ok" / "convert" / "corrupt" / "unknown" for a walk result, the first frame's rate and
// whether a thorough check found damage.
const char* verdictName(int result, int sampleRate, bool damage);

std::string renderJson(const RunReport& report);
std::string renderCsv(const RunReport& report);
std::string renderText(const RunReport& report);

// Writes the report in the form its name asks for, replacing none of `sources`: 0, or the
// errno of the failure (EINVAL for a name of no known form).
int writeRunReport(const std::string& path, const RunReport& report, const ProtectedFiles* sources = nullptr);


}  // namespace trackmend
