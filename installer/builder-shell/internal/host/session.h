// The verification session: proves every payload file is the file the manifest lists before anything
// from the payload runs, creates or accepts the workspace, and keeps the receipt that lets the next launch
// skip unchanged files.
#pragma once

#include <functional>
#include <string>

#include "builder-shell/internal/host/manifest.h"
#include "builder-shell/internal/host/receipt.h"
#include "internal/common/confined_root.h"
#include "internal/common/context.h"
#include "internal/common/result.h"

namespace builder::host {

// Start-up progress; may be empty.
using ProgressFunc = std::function<void(const std::string &message)>;

// Packaged runs: verifies against the receipt's stamps unless `full` is set, then stores the receipt when
// anything differs. Answers the input id (the lower-case SHA-256 of the manifest's bytes).
Result<std::string> PrepareCachedSession(const Context &context, const std::string &payload,
                                         const std::string &workspace, bool full,
                                         const ProgressFunc &progress);

// Development runs: every file is hashed; no receipt is read or written.
Result<std::string> PrepareSession(const Context &context, const std::string &payload,
                                   const std::string &workspace, const ProgressFunc &progress);

// Checks every manifest entry beneath the payload folder, hashing those without an equal known stamp.
// Answers the new stamp table.
Result<StampTable> checkSessionFiles(
    const Context &context, const std::string &payload, const Manifest &manifest,
    const ProgressFunc &progress, const StampTable *known,
    files::ConfinedRoot::Resolution resolution = files::ConfinedRoot::Resolution::Kernel);

}  // namespace builder::host
