// The plain C interface between CId3Tag and the tag module (audio/id3module/), the shared
// library that holds all use of the tag library. The program loads the module when it
// first reads or writes a tag, so that the tag library costs nothing at start-up. No C++
// object and no exception crosses this interface: texts travel as UTF-8 bytes, results
// as 1 (success) or 0 (failure).
#ifndef TRACKMEND_ID3_MODULE_INTERFACE_H
#define TRACKMEND_ID3_MODULE_INTERFACE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever a function is added or changed: a module of another version is not used.
#define TRACKMEND_ID3_MODULE_VERSION 1

// The name of the module's file and of its one exported symbol.
#define TRACKMEND_ID3_MODULE_FILE "trackmend-id3.so"
#define TRACKMEND_ID3_MODULE_SYMBOL "trackmend_id3_module"

enum { TRACKMEND_ID3_TITLE = 0, TRACKMEND_ID3_ARTIST = 1 };

// Receives one text (`field` is TRACKMEND_ID3_TITLE or TRACKMEND_ID3_ARTIST); `text`
// holds `length` bytes and is valid only during the call. Must not throw.
typedef void (*trackmend_id3_text_sink)(void* context, int field, const char* text, size_t length);

struct trackmend_id3_module_functions {
    int version;   // TRACKMEND_ID3_MODULE_VERSION of the module
    // Title and artist as CId3Tag::Read and ReadBytes describe them. On success each text
    // is given to `sink` once (empty when absent); on failure none is.
    int (*read_file)(const char* path, trackmend_id3_text_sink sink, void* context);
    int (*read_bytes)(const unsigned char* data, size_t size, trackmend_id3_text_sink sink, void* context);
    // As CId3Tag::Write; `title` and `artist` are UTF-8 of the lengths given.
    int (*write_file)(const char* path, const char* title, size_t titleLength, const char* artist,
                      size_t artistLength);
};

// The module's one export: its table of functions, valid for the life of the process.
typedef const struct trackmend_id3_module_functions* (*trackmend_id3_module_entry)(void);
const struct trackmend_id3_module_functions* trackmend_id3_module(void);

#ifdef __cplusplus
}
#endif

#endif
