// Title and lead artist in an MPEG file's ID3 tag, read and written with the tag library.
// That library sits in the tag module, a shared library of ours loaded on first use (see
// audio/Id3ModuleInterface.h), so that a program run that touches no tag never loads it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct trackmend_id3_module_functions;

class CId3Tag {
public:
    // The texts of the ID3v2 title ("TIT2") and lead-artist ("TPE1") frames, first value,
    // as UTF-8; without such a frame, the ID3v1 field. A text that is absent comes back
    // empty. False when the file cannot be read as an MPEG file at all, or when the tag
    // module cannot be loaded (both texts empty then).
    // Only tags that pass our own size checks reach the tag library, and it sees nothing
    // else of the file: a leading ID3v2 tag (version 2 to 4, sizes syncsafe, lying wholly
    // inside the file) and a trailing ID3v1 tag. A malformed leading tag is not read.
    static bool Read(const std::string& path, std::string& title, std::string& artist);
    // The same for the bytes of a whole file held in memory (tests, fuzzing).
    static bool ReadBytes(const unsigned char* data, std::size_t size, std::string& title, std::string& artist);

    // Puts title and artist into the ID3v2 tag (ID3v2.3, UTF-16), replacing the frames that
    // are there and keeping all others; an empty text removes its frame. The ID3v1 tag is
    // removed. False when the file could not be written or the tag module cannot be loaded.
    static bool Write(const std::string& path, const std::string& title, const std::string& artist);

    // Where the tag module is looked for, in this order: beside the running program, in
    // the folder an install puts it in (lib/trackmend beside the program's bin folder), and
    // in the build tree it was built in.
    static std::vector<std::string> ModuleCandidates();
    // The module the static functions use, loaded from the first candidate that works when
    // first asked for.
    static const CId3Tag& Default();

    // Loads the module from the first of `candidates` that is a module of this version.
    explicit CId3Tag(const std::vector<std::string>& candidates);
    bool IsLoaded() const { return m_pFunctions != nullptr; }
    // Why no candidate could be used (each candidate's reason); empty when one was.
    const std::string& GetLoadFailure() const { return m_strLoadFailure; }

    bool ReadFile(const std::string& path, std::string& title, std::string& artist) const;
    bool ReadMemory(const unsigned char* data, std::size_t size, std::string& title, std::string& artist) const;
    bool WriteFile(const std::string& path, const std::string& title, const std::string& artist) const;

private:
    const trackmend_id3_module_functions* m_pFunctions = nullptr;
    std::string m_strLoadFailure;
};
