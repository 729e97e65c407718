// File helpers shared by the Builder: the rules every file the Builder reads or owns goes through.
// Opens never follow a final symbolic link unless said otherwise, never block on a FIFO, and are
// close-on-exec; what was opened is checked with fstat; files and folders are created with their final
// private modes; replacement goes through a temporary in the same folder and a rename.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "internal/common/context.h"
#include "internal/common/result.h"

namespace builder::files {

// The system's text for an error number, starting in lower case ("no such file or directory",
// "resource temporarily unavailable"), independent of the process locale.
std::string errnoText(int err);

// "op path: text" with the error number kept as the error's code; with an empty path "op: text".
Error sysError(std::string_view op, std::string_view path, int err);

// Only the system's text, for errors whose wording must not carry an operation ("resource temporarily
// unavailable" for a lock held elsewhere).
Error bareSysError(int err);

inline bool isNotExist(const Error &error) {
    return error.code == ENOENT;
}

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes now and answers close's errno (0 on success); the descriptor is gone either way.
    int close();

  private:
    int fd_ = -1;
};

// lstat: the link itself when the path ends in a symbolic link. Errors are "lstat path: text".
Result<struct stat> lstatPath(const std::string &path);

// open with O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC added to `flags`. Errors are "open path: text".
Result<UniqueFd> openNoFollow(const std::string &path, int flags, mode_t mode = 0);

// Reads a small state file (a marker, a preference). The path is looked up without following a final
// symbolic link (an error there comes back unchanged, so "does not exist" stays recognisable); anything but
// a regular file of at most `limit` bytes, or a file swapped or grown between the look-up and the read,
// answers `invalid`.
Result<std::string> readSmallFile(const std::string &path, size_t limit, const Error &invalid);

// Reads a whole file that the Builder does not own (a sidecar, a ready file), following symbolic links and
// never blocking on a FIFO, but only when it is a regular file of at most `limit` bytes: a link to a device
// or a file that keeps growing must not keep the Builder reading. Errors are "open path: text",
// "read path: is a directory", "read path: not a regular file", "read path: file larger than N bytes" and
// "read path: text"; with a context, its cancellation stops the read between blocks with its error.
Result<std::string> readRegularFile(const std::string &path, size_t limit, const Context *context = nullptr);

// The same for a file the caller has opened; `name` stands for it in the errors.
Result<std::string> readRegularFile(int fd, std::string_view name, size_t limit,
                                    const Context *context = nullptr);

// Reads everything from an open descriptor, at most `limit` bytes plus one so a caller can tell an
// oversized file; errors are "read name: text".
Result<std::string> readAll(int fd, std::string_view name, size_t limit);

// Writes all of `data`; errors are "write name: text".
Status writeAll(int fd, std::string_view name, std::string_view data);

// Lower-case hexadecimal of `bytes` random bytes from the system's secure source.
std::string randomHex(size_t bytes);

// Creates `path` and every missing ancestor as a folder with mode 0700 exactly (not left to the umask).
// Existing folders (or links to folders) are left as they are; anything else in the way fails with
// "mkdir p: not a directory".
Status createPrivateDirectories(const std::string &path);

// Creates a new folder "parent/prefix<random>" with mode 0700 exactly and answers its path.
Result<std::string> createPrivateTempDirectory(const std::string &parent, std::string_view prefix);

// Removes a folder tree that the Builder created itself (a temporary folder). Symbolic links inside are
// removed, never followed. Errors are ignored.
void removeTree(const std::string &path);

// Renames `from` to `to` only when nothing exists at `to` (a plain rename silently replaces an empty
// folder). Errors are "rename from to: text" ("file exists" when something is in the way).
Status renameNoReplace(const std::string &from, const std::string &to);

struct ReplaceOptions {
    // Name of the temporary file in the target's folder: this prefix and a random suffix.
    std::string tempPrefix;
    // Flush the temporary file to disk before the rename.
    bool syncToDisk = false;
    // Asked right before the rename; an error keeps the earlier file in place and is returned.
    std::function<Status()> beforeRename;
};

// Replaces `target` atomically with `content` (mode 0600): a new temporary file is created exclusively in
// the same folder, written, optionally flushed, closed and renamed over the target. The temporary file is
// removed on every failure. A write or flush error is returned before a close error.
Status replaceFile(const std::string &target, std::string_view content, const ReplaceOptions &options);

}  // namespace builder::files
