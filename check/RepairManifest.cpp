/*
 * Holds the entries of one repair run in memory and writes the complete JSON document out again
 * for each one added. The first successful write settles the file's name and later writes replace
 * that file, so an add depends on what the earlier ones left in the path and the entry list.
 * Reading turns such a document back into entries for an undo and takes it whole or not at all.
 * File names that are not UTF-8 pass through both ways by way of a hexadecimal twin key.
 */
#include "check/RepairManifest.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/FileOps.h"
#include "platform/PrivateFile.h"

namespace trackmend {

namespace {

bool validUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length of the sequence: 0xC3 >> 5 is 6, so 2 bytes;
        // 0xE2 >> 4 is 14, so 3; 0xF0 >> 3 is 30, so 4. A stray continuation byte such as 0x80
        // gives 0 and fails.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Checked before the loop below, so a sequence cut off by the end of the text is refused
        // without reading past it.
        if (n == 0 || i + n > text.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::string toHex(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps both indexes within 0 to 15; a signed char such as 0xE9 would shift
    // to a negative index.
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::optional<std::string> fromHex(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1)
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// A path as JSON: the name where it is UTF-8; otherwise shown with U+FFFD and given exactly as
// hexadecimal bytes beside it.
void putPath(nlohmann::ordered_json& object, const char* key, const std::string& path)
{
    if (validUtf8(path)) {
        object[key] = path;
        return;
    }
    object[key] = nlohmann::ordered_json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dump gave a quoted JSON literal with the bad bytes replaced; parsing it brings back the
    // plain string. The raw bytes cannot stay in the document, as the strict dump in
    // renderManifest would throw on them.
    object[key] = nlohmann::ordered_json::parse(object[key].get<std::string>());
    object[std::string(key) + "_bytes"] = toHex(path);
}

std::optional<std::string> getPath(const nlohmann::json& object, const char* key)
{
    // The exact bytes win over the shown text. When they are present but do not decode, the path
    // is refused rather than taken from the text, which would name another file.
    if (auto bytes = object.find(std::string(key) + "_bytes"); bytes != object.end() && bytes->is_string())
        return fromHex(bytes->get<std::string>());
    if (auto text = object.find(key); text != object.end() && text->is_string())
        return text->get<std::string>();
    return std::nullopt;
}

// Local time to the second, so two runs started within one second get the same stem; `write` then
// numbers the name.
std::string timestampName()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "repair-%Y%m%d-%H%M%S", &local);
    return name;
}

}  // namespace

std::string renderManifest(const std::vector<ManifestEntry>& entries)
{
    // The ordered type keeps the keys in the order they are set here instead of sorting them.
    nlohmann::ordered_json doc;
    doc["program"] = "trackmend";
    doc["version"] = TRACKMEND_VERSION;
    doc["files"] = nlohmann::ordered_json::array();
    for (const ManifestEntry& e : entries) {
        nlohmann::ordered_json file;
        putPath(file, "original", e.original);
        putPath(file, "backup", e.backup);
        file["original_sha256"] = e.originalSha256;
        file["repaired_sha256"] = e.repairedSha256;
        doc["files"].push_back(file);
    }
    return doc.dump(2) + "\n";
}

RepairManifest::RepairManifest(std::string folder) : m_folder(std::move(folder)) {}

int RepairManifest::add(const ManifestEntry& entry)
{
    // Held through the write, which reads the entries and may set the path: two first writes at
    // once could otherwise claim two names.
    const std::lock_guard<std::mutex> lock(m_adding);
    m_entries.push_back(entry);
    int error = write();
    // Taken out again so that later writes do not carry an entry whose add was reported as failed.
    if (error != 0)
        m_entries.pop_back();
    return error;
}

int RepairManifest::write()
{
    const std::string text = renderManifest(m_entries);
    auto put = [&](const std::string& target, PrivateFile::Placement placement) {
        int error = 0;
        auto file = PrivateFile::create(target, &error);
        if (!file)
            return error;
        if ((error = writeAll(file->descriptor(), text.data(), text.size())) != 0)
            return error;
        return file->commit(placement, nullptr, true);
    };
    int error = 0;
    // The path is set only after a successful commit, so after a failed first write the next add
    // tries to claim a name again.
    if (m_path.empty()) {
        // The first version claims its name: never another run's manifest.
        const std::string stem = joinPath(m_folder, timestampName());
        for (int n = 1; n < 1000; ++n) {
            // The names tried are stem.json, stem-2.json and so on up to stem-999.json.
            std::string candidate = n == 1 ? stem + ".json" : stem + "-" + std::to_string(n) + ".json";
            error = put(candidate, PrivateFile::Placement::NoReplace);
            if (error == 0)
                m_path = candidate;
            // Success ends the loop here as well as a real error; only a taken name goes round
            // again.
            if (error != EEXIST)
                break;
        }
    } else {
        error = put(m_path, PrivateFile::Placement::Replace);
    }
    if (error != 0)
        return error;
    return syncFolder(m_folder);
}

std::optional<std::vector<ManifestEntry>> readManifest(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = systemErrorText(errno);
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, text that is not JSON comes back as a discarded value, tested
    // next.
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("files") || !doc["files"].is_array()) {
        error = "not a repair manifest";
        return std::nullopt;
    }
    std::vector<ManifestEntry> entries;
    for (const nlohmann::json& file : doc["files"]) {
        ManifestEntry e;
        // An element that is no object leaves both paths empty, and the test below then returns
        // before looking up keys in it. The presence of the digests is likewise tested before they
        // are indexed, since indexing a missing key of a const object is undefined.
        auto original = file.is_object() ? getPath(file, "original") : std::nullopt;
        auto backup = file.is_object() ? getPath(file, "backup") : std::nullopt;
        if (!original || !backup || !file.contains("original_sha256") || !file.contains("repaired_sha256") ||
            !file["original_sha256"].is_string() || !file["repaired_sha256"].is_string()) {
            // One bad entry rejects the whole manifest, so an undo is not run on part of a list.
            error = "not a repair manifest";
            return std::nullopt;
        }
        e.original = *original;
        e.backup = *backup;
        e.originalSha256 = file["original_sha256"].get<std::string>();
        e.repairedSha256 = file["repaired_sha256"].get<std::string>();
        entries.push_back(e);
    }
    return entries;
}

}  // namespace trackmend
