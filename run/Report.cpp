/*
 * Renders a run as JSON, CSV or plain text and writes it to a path whose extension chooses the
 * form. writeRunReport settles the form, renders the whole report in memory and only then creates
 * the file, which takes its final name on commit. JSON and CSV are built from the file reports,
 * plain text from the run's title and lines. Fields peculiar to one kind of run travel in each
 * file's `extra` object: JSON copies them all, CSV looks them up by column name.
 */
#include "run/Report.h"

#include <cerrno>

#include "platform/FileOps.h"
#include "platform/PrivateFile.h"

namespace trackmend {

namespace {

using Json = nlohmann::ordered_json;

// Changes ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass through
// untouched.
std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

std::string hexBytes(const std::string& text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * text.size());
    // Must be unsigned: a plain char may be negative from 0x80 on and would index outside the
    // digits. Byte 0xE9 gives "e9".
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// An unknown place is written as null, so that a reader of the report does not take -1 for a
// position.
Json place(std::int64_t value) { return value == Problem::kNone ? Json(nullptr) : Json(value); }

Json streamJson(const std::optional<StreamFacts>& stream)
{
    // Without stream facts the "stream" key is still there, with null as its value.
    if (!stream)
        return nullptr;
    // The ordered JSON type keeps keys as they are inserted, so the order of these assignments is
    // the order in the report.
    Json s = Json::object();
    s["version"] = stream->mpeg1 ? "MPEG-1" : "MPEG-2 LSF";
    s["layer"] = stream->layer;
    s["sample_rate"] = stream->sampleRate;
    s["channels"] = stream->channels;
    s["bitrate_kbps"] = stream->bitrateKbps;
    s["vbr"] = stream->vbr;
    s["frames"] = stream->frames;
    s["duration_ms"] = stream->durationMs;
    return s;
}

Json problemJson(const Problem& problem)
{
    Json p = Json::object();
    p["kind"] = problemKindName(problem.kind);
    p["severity"] = severityName(severityOf(problem.kind));
    p["time_ms"] = place(problem.timeMs);
    p["byte"] = place(problem.byte);
    p["frame"] = place(problem.frame);
    p["bytes"] = place(problem.bytes);
    // Follows the language in use, unlike "kind" and "severity"; programs reading the report
    // should compare those two.
    p["text"] = problemText(problem);
    return p;
}

const char* runName(RunKind run)
{
    switch (run) {
    case RunKind::Analysis: return "analysis";
    case RunKind::Conversion: return "conversion";
    case RunKind::Repair: return "repair";
    }
    return "analysis";
}

// The names serve twice: as the header line and as the keys by which the cells are found in a
// problem, a mend or the file's `extra`. Renaming one here without its source leaves the column
// empty.
std::vector<std::string> csvColumns(RunKind run)
{
    switch (run) {
    case RunKind::Analysis: return {"path", "verdict", "kind", "severity", "time_ms", "byte", "frame", "bytes", "text"};
    case RunKind::Conversion:
        return {"path", "outcome", "output", "gain_db", "loudness_lufs", "true_peak_dbtp", "kind", "severity", "time_ms",
                "text"};
    case RunKind::Repair: return {"path", "outcome", "output", "kind", "time_ms", "bytes", "text"};
    }
    return {};
}

std::string csvField(const std::string& value)
{
    // The quoting is decided on the display text, since that is what gets written.
    const std::string text = displayText(value);
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // The field is enclosed in quotes and each quote inside is doubled: a,"b" becomes "a,""b""".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string jsonToCell(const Json& value)
{
    if (value.is_null())
        return std::string();
    // Strings are taken bare, because dump() would add JSON quotes and escapes that csvField would
    // then quote again. Numbers and booleans look the same as in the JSON report.
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

std::string numberCell(std::int64_t value) { return value == Problem::kNone ? std::string() : std::to_string(value); }

// The cell of a file-level column: the common fields, else the run's own.
std::string fileCell(const FileReport& file, const std::string& column)
{
    if (column == "path")
        return file.path;
    if (column == "verdict")
        return file.verdict;
    // Columns such as "outcome" or "gain_db" come from here; a file that lacks the key gets an
    // empty cell.
    auto found = file.extra.find(column);
    return found == file.extra.end() ? std::string() : jsonToCell(*found);
}

std::string problemCell(const Problem& problem, const std::string& column)
{
    if (column == "kind")
        return problemKindName(problem.kind);
    if (column == "severity")
        return severityName(severityOf(problem.kind));
    if (column == "time_ms")
        return numberCell(problem.timeMs);
    if (column == "byte")
        return numberCell(problem.byte);
    if (column == "frame")
        return numberCell(problem.frame);
    if (column == "bytes")
        return numberCell(problem.bytes);
    if (column == "text")
        return problemText(problem);
    return std::string();
}

// Must name the same columns as problemCell. One left out here would be looked up among the file's
// fields instead.
bool isProblemColumn(const std::string& column)
{
    return column == "kind" || column == "severity" || column == "time_ms" || column == "byte" || column == "frame" ||
           column == "bytes" || column == "text";
}

}  // namespace

std::optional<ReportForm> reportFormOf(const std::string& path)
{
    // The directory is cut off first, so that a dot in it does not count: "out.json/list" has no
    // form, while "out/list.Csv" is CSV.
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const std::string extension = upper(name.substr(dot + 1));
    if (extension == "TXT")
        return ReportForm::Text;
    if (extension == "JSON")
        return ReportForm::Json;
    if (extension == "CSV")
        return ReportForm::Csv;
    return std::nullopt;
}

const char* verdictName(int result, int sampleRate, bool damage)
{
    // Damage outranks the result code, so even a file with result 1 is "corrupt" when damage was
    // found.
    if (damage)
        return "corrupt";
    if (result == -2)
        return "unknown";
    // The sample rate matters for result 1 only: 44100 gives "ok", 32000 gives "convert". Codes
    // other than 1 and -2 end as "corrupt".
    if (result == 1)
        return sampleRate == 44100 || sampleRate == 48000 ? "ok" : "convert";
    return "corrupt";
}

std::string renderJson(const RunReport& report)
{
    Json document = Json::object();
    document["program"] = "trackmend";
    document["version"] = TRACKMEND_VERSION;
    document["run"] = runName(report.run);
    document["deep"] = report.deep;
    document["interrupted"] = report.interrupted;
    Json files = Json::array();
    for (const FileReport& file : report.files) {
        Json f = Json::object();
        f["path"] = file.path;
        if (!isValidUtf8(file.path))
            f["path_bytes"] = hexBytes(file.path);
        f["verdict"] = file.verdict;
        f["result"] = file.result;
        f["lines"] = file.lines;
        f["stream"] = streamJson(file.stream);
        Json problems = Json::array();
        for (const Problem& problem : file.problems)
            problems.push_back(problemJson(problem));
        f["problems"] = std::move(problems);
        // Comes last, so the run's own fields follow the common ones. A key in `extra` that equals
        // a common one, such as "path", would replace that value.
        for (const auto& [key, value] : file.extra.items())
            f[key] = value;
        files.push_back(std::move(f));
    }
    document["files"] = std::move(files);
    // Names that are not UTF-8 keep their bytes in path_bytes; the text shows U+FFFD.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string renderCsv(const RunReport& report)
{
    const std::vector<std::string> columns = csvColumns(report.run);
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i)
        out += (i ? "," : "") + columns[i];
    out += "\r\n";
    // Writes one line for a file together with a problem, a mend or neither. With both pointers
    // null the file's own columns are filled and the problem columns stay empty, so the number of
    // cells always matches the header.
    auto row = [&](const FileReport& file, const Problem* problem, const Json* mend) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string& column = columns[i];
            std::string cell;
            // In a repair these columns describe the mend, not a problem, and have to be tested
            // before isProblemColumn, which claims the same names.
            if (mend != nullptr && (column == "kind" || column == "time_ms" || column == "bytes" || column == "text")) {
                auto found = mend->find(column);
                cell = found == mend->end() ? std::string() : jsonToCell(*found);
            } else if (isProblemColumn(column)) {
                cell = problem != nullptr ? problemCell(*problem, column) : std::string();
            } else {
                cell = fileCell(file, column);
            }
            out += (i ? "," : "") + csvField(cell);
        }
        out += "\r\n";
    };
    for (const FileReport& file : report.files) {
        if (report.run == RunKind::Repair) {
            auto mends = file.extra.find("mends");
            // One row for each mend. A repaired file's problems are not listed in this form, and a
            // file without mends still gets a single row.
            if (mends != file.extra.end() && mends->is_array() && !mends->empty()) {
                for (const Json& mend : *mends)
                    row(file, nullptr, &mend);
                continue;
            }
            row(file, nullptr, nullptr);
            continue;
        }
        // A file with three problems takes three rows that repeat its path; one without problems
        // takes a single row, as the loop below then adds nothing.
        if (file.problems.empty())
            row(file, nullptr, nullptr);
        for (const Problem& problem : file.problems)
            row(file, &problem, nullptr);
    }
    return out;
}

std::string renderText(const RunReport& report)
{
    // Uses the lines collected during the run, not the file reports, and ends them with CR LF as
    // the CSV form does.
    std::string text = report.title + ":\r\n\r\n";
    for (const auto& line : report.lines)
        text += displayText(line) + "\r\n";
    return text;
}

int writeRunReport(const std::string& path, const RunReport& report, const ProtectedFiles* sources)
{
    // An extension that names no form is refused before anything is rendered or created.
    const auto form = reportFormOf(path);
    if (!form)
        return EINVAL;
    const std::string text = *form == ReportForm::Json  ? renderJson(report)
                             : *form == ReportForm::Csv ? renderCsv(report)
                                                        : renderText(report);
    // Written whole under a private name, then renamed over an old report (as Save Results).
    int error = 0;
    auto file = PrivateFile::create(path, &error);
    if (!file)
        return error;
    // On a failed write the function returns before commit, so an old report at the path is not
    // replaced.
    error = writeAll(file->descriptor(), text.data(), text.size());
    if (error != 0)
        return error;
    return file->commit(PrivateFile::Placement::Replace, sources);
}

}  // namespace trackmend
