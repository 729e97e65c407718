// The verification session: proves every payload file is the file the manifest lists before anything
// from the payload runs, creates or accepts the workspace, and keeps the receipt that lets the next launch
// skip unchanged files.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

#include "builder-shell/internal/host/manifest.h"
#include "builder-shell/internal/host/receipt.h"
#include "internal/common/confined_root.h"
#include "internal/common/context.h"
#include "internal/common/result.h"

namespace builder::host {

// Start-up progress; may be empty.
using ProgressFunc = std::function<void(const std::string &message)>;

// A payload file as a session accepted it: the file itself and its stamp. Whether it was hashed this time
// or recognised by the receipt's stamp, this is the file that passed.
struct AcceptedFile {
    dev_t device = 0;
    ino_t inode = 0;
    FileStamp stamp;
};

// Manifest path to accepted file, for every entry.
using AcceptedFiles = std::map<std::string, AcceptedFile>;

struct VerifiedPayload {
    std::string inputId;  // the lower-case SHA-256 of the manifest's bytes
    AcceptedFiles files;
};

// Packaged runs: verifies against the receipt's stamps unless `full` is set, then stores the receipt when
// anything differs.
Result<VerifiedPayload> PrepareCachedSession(const Context &context, const std::string &payload,
                                             const std::string &workspace, bool full,
                                             const ProgressFunc &progress);

// Development runs: every file is hashed; no receipt is read or written.
Result<VerifiedPayload> PrepareSession(const Context &context, const std::string &payload,
                                       const std::string &workspace, const ProgressFunc &progress);

// Checks every manifest entry beneath the payload folder, hashing those without an equal known stamp.
// Answers every entry as it was accepted.
Result<AcceptedFiles> checkSessionFiles(
    const Context &context, const std::string &payload, const Manifest &manifest,
    const ProgressFunc &progress, const StampTable *known,
    files::ConfinedRoot::Resolution resolution = files::ConfinedRoot::Resolution::Kernel);

// Refuses with "bundled file changed during verification: <path>" unless the payload's `path` still names
// the accepted file with its stamp. Whatever is run from the payload by its path is checked with this right
// before it starts: a file renamed over it or rewritten since the session was never verified.
Status checkStillAccepted(const std::string &payload, const std::string &path, const AcceptedFile &accepted);

}  // namespace builder::host
