#include "internal/appicons/appicons.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/appicons/embedded.h"

namespace appicons {

std::span<const std::uint8_t> Icon::file(const std::string &fileName) const {
    const std::string path = "assets/" + name_ + "/" + fileName;
    // Linear scan in table order; the first entry with an equal path wins, and nothing is read
    // from disk.
    for (unsigned i = 0; i < kEmbeddedFileCount; ++i) {
        if (path == kEmbeddedFiles[i].path) {
            return {reinterpret_cast<const std::uint8_t *>(kEmbeddedFiles[i].data), kEmbeddedFiles[i].size};
        }
    }
    return {};
}

std::span<const std::uint8_t> Icon::PNG(int size) const {
    char name[32];
    std::snprintf(name, sizeof name, "%d.png", size);
    auto bytes = file(name);
    // Aborting here rather than returning empty makes a missing size fail at once, e.g. PNG(256)
    // on the set builder needs assets/builder/256.png.
    if (bytes.empty()) {
        std::fprintf(stderr, "icon set %s has no %d-pixel image\n", name_.c_str(), size);
        std::abort();
    }
    return bytes;
}

}  // namespace appicons
