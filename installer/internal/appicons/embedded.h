// The icon sets, compiled into the program as read-only file trees.
#pragma once

#include <cstddef>

namespace appicons {

struct EmbeddedFile {
    const char *path;  // "assets/<set>/<file name>"
    const unsigned char *data;
    std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const unsigned kEmbeddedFileCount;

}  // namespace appicons
