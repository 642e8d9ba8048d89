#include "audio/CId3Tag.h"

#include "audio/Id3ModuleInterface.h"
#include "platform/SharedLibrary.h"
#include "platform/Trace.h"

namespace {

struct Texts {
    std::string title;
    std::string artist;
    bool failed = false;
};

// Called by the module: must not let an exception through its C frames.
void takeText(void* context, int field, const char* text, std::size_t length) noexcept
{
    auto* texts = static_cast<Texts*>(context);
    try {
        (field == TRACKMEND_ID3_TITLE ? texts->title : texts->artist).assign(text, length);
    } catch (...) {
        texts->failed = true;
    }
}

bool deliver(int ok, Texts& texts, std::string& title, std::string& artist)
{
    if (ok == 0 || texts.failed)
        return false;
    title = std::move(texts.title);
    artist = std::move(texts.artist);
    return true;
}

}  // namespace

std::vector<std::string> CId3Tag::ModuleCandidates()
{
    std::vector<std::string> candidates;
    const std::string folder = trackmend::executableFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + "/" TRACKMEND_ID3_MODULE_FILE);
        candidates.push_back(folder + "/" TRACKMEND_ID3_MODULE_FROM_BINDIR "/" TRACKMEND_ID3_MODULE_FILE);
    }
    candidates.push_back(TRACKMEND_ID3_MODULE_BUILD_PATH);
    return candidates;
}

const CId3Tag& CId3Tag::Default()
{
    static const CId3Tag tags(ModuleCandidates());
    return tags;
}

CId3Tag::CId3Tag(const std::vector<std::string>& candidates)
{
    for (const std::string& path : candidates) {
        std::string failure;
        auto library = trackmend::SharedLibrary::open(path, failure);
        trackmend_id3_module_entry entry = nullptr;
        if (library && library->bind(entry, TRACKMEND_ID3_MODULE_SYMBOL, failure)) {
            const trackmend_id3_module_functions* functions = entry();
            if (functions != nullptr && functions->version == TRACKMEND_ID3_MODULE_VERSION) {
                m_pFunctions = functions;
                m_strLoadFailure.clear();
                return;
            }
            failure = path + ": a tag module of another version";
        }
        m_strLoadFailure += (m_strLoadFailure.empty() ? "" : "; ") + failure;
    }
    if (m_strLoadFailure.empty())
        m_strLoadFailure = "no place to look for " TRACKMEND_ID3_MODULE_FILE;
    TRACE("CId3Tag: tag module not loaded, tags are neither read nor written: %s\n", m_strLoadFailure.c_str());
}

bool CId3Tag::ReadFile(const std::string& path, std::string& title, std::string& artist) const
{
    title.clear();
    artist.clear();
    if (!IsLoaded())
        return false;
    Texts texts;
    return deliver(m_pFunctions->read_file(path.c_str(), takeText, &texts), texts, title, artist);
}

bool CId3Tag::ReadMemory(const unsigned char* data, std::size_t size, std::string& title, std::string& artist) const
{
    title.clear();
    artist.clear();
    if (!IsLoaded())
        return false;
    Texts texts;
    return deliver(m_pFunctions->read_bytes(data, size, takeText, &texts), texts, title, artist);
}

bool CId3Tag::WriteFile(const std::string& path, const std::string& title, const std::string& artist) const
{
    if (!IsLoaded())
        return false;
    return m_pFunctions->write_file(path.c_str(), title.data(), title.size(), artist.data(), artist.size()) != 0;
}

bool CId3Tag::Read(const std::string& path, std::string& title, std::string& artist)
{
    return Default().ReadFile(path, title, artist);
}

bool CId3Tag::ReadBytes(const unsigned char* data, std::size_t size, std::string& title, std::string& artist)
{
    return Default().ReadMemory(data, size, title, artist);
}

bool CId3Tag::Write(const std::string& path, const std::string& title, const std::string& artist)
{
    return Default().WriteFile(path, title, artist);
}
