#include "builder-shell/internal/host/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "internal/buildworkspace/physical.h"
#include "internal/buildworkspace/workspace.h"
#include "internal/common/files.h"
#include "internal/common/pathtext.h"
#include "internal/common/sha256.h"

namespace builder::host {

namespace {

constexpr size_t kProgressEvery = 250;
constexpr size_t kBlockSize = 32 * 1024;

Error changedError(const std::string &path) {
    return Error{"bundled file changed during verification: " + path};
}

struct LoadedManifest {
    Manifest manifest;
    std::string inputId;
};

// Steps shared by both session kinds: cancellation, separation, manifest, validation, host, input id.
Result<LoadedManifest> loadManifest(const Context &context, const std::string &payload,
                                    const std::string &workspace) {
    if (Status live = context.check(); !live) return live.error();
    if (Status separate = buildworkspace::Separate({payload, workspace}); !separate) return separate.error();

    const std::string manifestPath = joinPath({payload, kManifestName});
    // A missing payload folder reads as a missing manifest, which is what the player can act on.
    auto root = files::ConfinedRoot::open(payload);
    if (!root) return files::sysError("open", manifestPath, root.error().code);
    auto file = root->openRead(std::string(kManifestName), true);
    if (!file) {
        if (file.error().code == EXDEV)
            return Error{"open " + manifestPath + ": path escapes from parent", EXDEV};
        return files::sysError("open", manifestPath, file.error().code);
    }
    auto bytes = files::readRegularFile(file->get(), manifestPath, kManifestLimit, &context);
    if (!bytes) return bytes.error();

    auto manifest = decodeManifest(*bytes, manifestPath);
    if (!manifest) return manifest.error();
    if (Status valid = validateManifest(*manifest); !valid) return valid.error();
    if (Status host = hostCheck(*manifest); !host) return host.error();
    return LoadedManifest{std::move(*manifest), toHex(sha256Of(*bytes))};
}

// Hashes one opened payload file. Reads at most size + 1 bytes in blocks, testing the start-up context
// before each block, and compares the file's identity before and after.
Status verifyContent(const Context &context, const files::ConfinedRoot &root, const File &entry,
                     const struct stat &looked, Sha256 &hash) {
    auto opened = root.openRead(entry.path);
    if (!opened) {
        // The look-up saw a regular file; a link there now was swapped in since.
        if (opened.error().code == ELOOP) return changedError(entry.path);
        return opened.error();
    }
    files::UniqueFd file = std::move(*opened);
    struct stat atOpen;
    if (::fstat(file.get(), &atOpen) != 0) return files::sysError("stat", entry.path, errno);
    // A FIFO or another file swapped in between the look-up and the open is never read.
    if (!S_ISREG(atOpen.st_mode) || atOpen.st_dev != looked.st_dev || atOpen.st_ino != looked.st_ino ||
        StampFile(atOpen) != StampFile(looked))
        return changedError(entry.path);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    hash.reset();
    std::vector<unsigned char> block(kBlockSize);
    uint64_t remaining = static_cast<uint64_t>(entry.size) + 1;
    uint64_t count = 0;
    Status readStatus;
    while (remaining > 0) {
        if (Status live = context.check(); !live) {
            readStatus = live;
            break;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kBlockSize));
        ssize_t n = ::read(file.get(), block.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            readStatus = files::sysError("read", entry.path, errno);
            break;
        }
        if (n == 0) break;
        hash.update(block.data(), static_cast<size_t>(n));
        count += static_cast<uint64_t>(n);
        remaining -= static_cast<uint64_t>(n);
    }
    struct stat after;
    int statErr = ::fstat(file.get(), &after) == 0 ? 0 : errno;
    int closeErr = file.close();
    if (!readStatus) return readStatus;
    if (closeErr) return files::sysError("close", entry.path, closeErr);
    if (statErr) return files::sysError("stat", entry.path, statErr);
    if (StampFile(after) != StampFile(looked)) return changedError(entry.path);
    // What was hashed is what runs only while the path still names that file: one swapped in under the
    // name meanwhile (a link to another program) was never read.
    auto named = root.lstat(entry.path);
    if (!named || named->st_dev != after.st_dev || named->st_ino != after.st_ino)
        return changedError(entry.path);

    Sha256Digest digest = hash.finish();
    auto expected = decodeHex(entry.sha256);
    // Validation made sure the listed digest is 32 bytes of hexadecimal; either letter case compares by
    // value.
    if (count != static_cast<uint64_t>(entry.size) || !expected ||
        !std::equal(digest.begin(), digest.end(), expected->begin(), expected->end()))
        return Error{"bundled checksum mismatch: " + entry.path};
    return {};
}

}  // namespace

Result<AcceptedFiles> checkSessionFiles(const Context &context, const std::string &payload,
                                        const Manifest &manifest, const ProgressFunc &progress,
                                        const StampTable *known, files::ConfinedRoot::Resolution resolution) {
    auto root = files::ConfinedRoot::open(payload, resolution);
    if (!root) return root.error();
    AcceptedFiles accepted;
    bool announced = false;
    Sha256 hash;
    const size_t total = manifest.files.size();
    for (size_t i = 0; i < total; ++i) {
        const File &entry = manifest.files[i];
        if (i % kProgressEvery == 0 && progress) {
            progress("Checking bundled inputs: " + std::to_string(i) + " / " + std::to_string(total) +
                     " files (no workspace copy)");
        }
        if (Status live = context.check(); !live) return live.error();
        auto looked = root->lstat(entry.path);
        if (!looked) return looked.error();
        if (!S_ISREG(looked->st_mode) || looked->st_size != entry.size)
            return Error{"invalid bundled file: " + entry.path};
        const FileStamp stamp = StampFile(*looked);
        // The file looked up here is the one that passes: hashing below makes sure it is the file read and
        // still the one named.
        accepted[entry.path] = AcceptedFile{looked->st_dev, looked->st_ino, stamp};
        if (known) {
            auto it = known->find(entry.path);
            if (it != known->end() && it->second == stamp) continue;
        }
        if (!announced && progress) progress("Verifying bundled file contents\u2026");
        if (Status verified = verifyContent(context, *root, entry, *looked, hash); !verified)
            return verified.error();
        announced = true;
    }
    if (Status live = context.check(); !live) return live.error();
    return accepted;
}

Status checkStillAccepted(const std::string &payload, const std::string &path, const AcceptedFile &accepted) {
    // The plain path, as the program is started from it; a link in its place is a change.
    struct stat named;
    if (::lstat(joinPath({payload, path}).c_str(), &named) != 0 || named.st_dev != accepted.device ||
        named.st_ino != accepted.inode || StampFile(named) != accepted.stamp)
        return changedError(path);
    return {};
}

Result<VerifiedPayload> PrepareCachedSession(const Context &context, const std::string &payload,
                                             const std::string &workspace, bool full,
                                             const ProgressFunc &progress) {
    auto loaded = loadManifest(context, payload, workspace);
    if (!loaded) return loaded.error();
    const std::string receiptPath = joinPath({workspace, kReceiptName});
    std::optional<StampTable> known;
    if (!full) known = readPayloadReceipt(receiptPath, loaded->inputId);

    auto accepted =
        checkSessionFiles(context, payload, loaded->manifest, progress, known ? &*known : nullptr);
    if (!accepted) return accepted.error();
    if (Status prepared = buildworkspace::Prepare(workspace); !prepared) return prepared.error();

    // Both tables are ordered by path: equal when they list the same paths with equal stamps.
    const auto sameStamp = [](const auto &knownEntry, const auto &acceptedEntry) {
        return knownEntry.first == acceptedEntry.first && knownEntry.second == acceptedEntry.second.stamp;
    };
    if (!known || !std::equal(known->begin(), known->end(), accepted->begin(), accepted->end(), sameStamp)) {
        StampTable stamps;
        for (const auto &[path, file] : *accepted) stamps.emplace_hint(stamps.end(), path, file.stamp);
        payloadReceipt receipt{1, loaded->inputId, std::move(stamps)};
        if (!savePayloadReceipt(context, receiptPath, receipt) && progress)
            progress("Startup verification could not be saved; it will run again next time");
    }
    if (Status live = context.check(); !live) return live.error();
    return VerifiedPayload{std::move(loaded->inputId), std::move(*accepted)};
}

Result<VerifiedPayload> PrepareSession(const Context &context, const std::string &payload,
                                       const std::string &workspace, const ProgressFunc &progress) {
    auto loaded = loadManifest(context, payload, workspace);
    if (!loaded) return loaded.error();
    auto accepted = checkSessionFiles(context, payload, loaded->manifest, progress, nullptr);
    if (!accepted) return accepted.error();
    if (Status live = context.check(); !live) return live.error();
    if (Status prepared = buildworkspace::Prepare(workspace); !prepared) return prepared.error();
    return VerifiedPayload{std::move(loaded->inputId), std::move(*accepted)};
}

}  // namespace builder::host
