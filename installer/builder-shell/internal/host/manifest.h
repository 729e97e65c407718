// The payload manifest (builder-payload.json): its shape, its decoding and its validation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/json.h"
#include "internal/common/result.h"

namespace builder::host {

inline constexpr std::string_view kManifestName = "builder-payload.json";
// Far above any real manifest (a payload of ten thousand files lists about 2 MiB).
inline constexpr size_t kManifestLimit = 64u << 20;

struct File {
    std::string path;
    std::string sha256;
    int64_t size = 0;
    uint32_t mode = 0;
};

struct Manifest {
    int64_t schema = 0;
    std::string os;
    std::string arch;
    std::vector<File> files;
};

// The relative-path rule of every manifest path and of the workspace sidecar: not empty, not ".", not
// absolute, no ".." escape, already in clean form, and none of backslash, NUL, CR or LF.
bool localPath(std::string_view path);

// True when the path is also a portable Windows path (no reserved device names or characters).
bool WindowsPath(std::string_view path);

// "name", or "name.exe" for a manifest whose os is "windows".
std::string executableName(std::string_view name, std::string_view os);

// The five entries every payload must list, in their order of checking.
std::vector<std::string> requiredFiles(std::string_view os);

// Decodes the manifest file's text leniently into a fresh Manifest; errors are the JSON reader's, and one
// for a document nested too deep names `source`.
Result<Manifest> decodeManifest(std::string_view text, std::string_view source = kManifestName);

// First failure wins; the error text is the player-facing message.
Status validateManifest(const Manifest &manifest);

// Refuses a manifest for another platform than linux/amd64.
Status hostCheck(const Manifest &manifest);

}  // namespace builder::host
