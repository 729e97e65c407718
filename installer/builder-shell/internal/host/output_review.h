// The review that every candidate game folder passes before it is used: where it is physically, whether it
// is safe to write the game there, whether it already holds a game installation, and a revision that
// changes whenever the folder or any of its entries changes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"

namespace builder::host {

struct OutputReview {
    std::string directory;  // physical path
    std::string revision;   // 64 lowercase hexadecimal digits
    bool existing = false;  // the folder exists and holds at least one entry
    bool game = false;      // a game marker was found
    // The first 8 entry names in name order; none (null on the page) for a missing or empty folder.
    std::optional<std::vector<std::string>> entries;
};

// The folders a game folder must stay physically separate from.
struct OutputFolders {
    std::string artifact;
    std::string workspace;
    std::vector<std::string> protectedFolders;  // the payload folder, then the application folder
};

// Reads metadata only and changes nothing on disk.
Result<OutputReview> reviewOutputDirectory(std::string_view folder, const OutputFolders &folders);

// "KelvarondRecomp" beside the Builder artifact.
Result<std::string> DefaultOutputDirectory(std::string_view artifact);

// Renderings fed to the revision: "2026-03-01 17:04:05.25 +0100 CET" in the local time zone, and the
// mode as type letters and permissions ("drwxr-xr-x", "-rw-r--r--").
std::string renderModificationTime(const struct timespec &time);
std::string renderMode(mode_t mode);

}  // namespace builder::host
