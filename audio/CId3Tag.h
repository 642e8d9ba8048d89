// Title and lead artist in an MPEG file's ID3 tag, read and written with the tag library.
// The only file of the program that uses that library.
#pragma once

#include <cstddef>
#include <string>

class CId3Tag {
public:
    // The texts a disc is described by: the title ("TIT2"), lead artist ("TPE1"), album
    // ("TALB") and album artist ("TPE2"); the ID3v1 title, artist and album stand in for
    // missing frames (ID3v1 has no album artist).
    struct Texts {
        std::string title;
        std::string artist;
        std::string album;
        std::string albumArtist;
    };
    // As Read, all four texts.
    static bool ReadTexts(const std::string& path, Texts& texts);
    // The texts of the ID3v2 title ("TIT2") and lead-artist ("TPE1") frames, first value,
    // as UTF-8; without such a frame, the ID3v1 field. A text that is absent comes back
    // empty. False when the file cannot be read as an MPEG file at all (both texts empty
    // then).
    // Only tags that pass our own size checks reach the tag library, and it sees nothing
    // else of the file: a bounded copy in memory of a leading ID3v2 tag (version 2 to 4,
    // sizes syncsafe, lying wholly inside the file) and of a trailing ID3v1 tag. A
    // malformed leading tag is not read.
    static bool Read(const std::string& path, std::string& title, std::string& artist);
    // The same for the bytes of a whole file held in memory (tests, fuzzing).
    static bool ReadBytes(const unsigned char* data, std::size_t size, std::string& title, std::string& artist);

    // Puts title and artist into the ID3v2 tag (ID3v2.3, UTF-16), replacing the frames that
    // are there and keeping all others; an empty text removes its frame. The ID3v1 tag is
    // removed. False when the file could not be written.
    static bool Write(const std::string& path, const std::string& title, const std::string& artist);
};
