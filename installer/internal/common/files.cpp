/*
 * Implements the shared file helpers on raw system calls. sysError builds each error from an
 * operation, a path and errnoText. UniqueFd owns each descriptor, so early returns close it. The
 * reading helpers read at most a limit plus one byte. The creating helpers set exact 0700 or 0600
 * modes and retry random names on collision.
 */
#include "internal/common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "internal/common/pathtext.h"

namespace builder::files {

std::string errnoText(int err) {
    // strerrordesc_np is the untranslated English text, so messages do not change with the locale GTK sets.
    const char *description = strerrordesc_np(err);
    std::string text = description ? description : "unknown error " + std::to_string(err);
    // Example: "No such file or directory" becomes "no such file or directory"; a number with no
    // description gives "unknown error " and the number.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Example: sysError("open", "/tmp/x", ENOENT) gives "open /tmp/x: no such file or directory" with
// code ENOENT.
Error sysError(std::string_view op, std::string_view path, int err) {
    std::string text(op);
    if (!path.empty()) {
        text += ' ';
        text += path;
    }
    text += ": ";
    text += errnoText(err);
    return Error{std::move(text), err};
}

Error bareSysError(int err) {
    return Error{errnoText(err), err};
}

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
    // The self check keeps a self-move from closing the descriptor it would then take over.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    close();
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

int UniqueFd::close() {
    if (fd_ < 0) return 0;
    // Linux releases the descriptor even when close fails, so it is never retried.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

Result<struct stat> lstatPath(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return sysError("lstat", path, errno);
    return st;
}

Result<UniqueFd> openNoFollow(const std::string &path, int flags, mode_t mode) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; the flag stays set on the returned
    // descriptor.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return sysError("open", path, errno);
    return UniqueFd(fd);
}

Result<std::string> readAll(int fd, std::string_view name, size_t limit) {
    std::string data;
    char buffer[32 * 1024];
    while (data.size() <= limit) {
        // Reads are capped so the total never passes limit + 1: with limit 128 at most 129 bytes
        // arrive, and 129 tells the caller the file is larger.
        size_t want = std::min(sizeof buffer, limit + 1 - data.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("read", name, errno);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

Status writeAll(int fd, std::string_view name, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("write", name, errno);
        }
        // write may take only part of the data; the rest goes out on the next pass.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<std::string> readSmallFile(const std::string &path, size_t limit, const Error &invalid) {
    auto looked = lstatPath(path);
    if (!looked) return looked.error();
    if (!S_ISREG(looked->st_mode) || static_cast<uint64_t>(looked->st_size) > limit) return invalid;
    // Something may have been swapped in since the look-up: the open refuses a link and never waits on a
    // FIFO, and fstat must still show the same regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP means a symbolic link now sits at the path, so it changed since the look-up.
        if (errno == ELOOP) return invalid;
        return sysError("open", path, errno);
    }
    UniqueFd file(fd);
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return sysError("stat", path, errno);
    // Matching device and inode show the opened file is the one that was looked up.
    if (!S_ISREG(st.st_mode) || st.st_dev != looked->st_dev || st.st_ino != looked->st_ino ||
        static_cast<uint64_t>(st.st_size) > limit)
        return invalid;
    auto data = readAll(file.get(), path, limit);
    if (!data) return data.error();
    // readAll answers up to limit + 1 bytes, so a longer result means the file grew after fstat.
    if (data->size() > limit) return invalid;
    return data;
}

static Error tooLarge(std::string_view name, size_t limit) {
    return Error{"read " + std::string(name) + ": file larger than " + std::to_string(limit) + " bytes"};
}

Result<std::string> readRegularFile(int fd, std::string_view name, size_t limit, const Context *context) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return sysError("stat", name, errno);
    if (S_ISDIR(st.st_mode)) return sysError("read", name, EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"read " + std::string(name) + ": not a regular file"};
    if (static_cast<uint64_t>(st.st_size) > limit) return tooLarge(name, limit);
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char buffer[32 * 1024];
    // One byte past the limit tells a file that grew after the look-up.
    while (data.size() <= limit) {
        if (context != nullptr) {
            if (Status live = context->check(); !live) return live.error();
        }
        // Example: with limit 100 and a file grown to 150 bytes, reads stop at 101 bytes and the
        // check below reports it as too large.
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - data.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("read", name, errno);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    if (data.size() > limit) return tooLarge(name, limit);
    return data;
}

Result<std::string> readRegularFile(const std::string &path, size_t limit, const Context *context) {
    // Links are followed here, unlike in readSmallFile; O_NONBLOCK keeps a FIFO from blocking the
    // open, and the fstat in the other overload then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return sysError("open", path, errno);
    UniqueFd file(fd);
    return readRegularFile(file.get(), path, limit, context);
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    size_t got = 0;
    while (got < bytes) {
        // Flags 0 reads the system's random source; a short answer is completed by further calls.
        ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        // Each byte gives two digits, high nibble first: 0xa7 becomes "a7", so 8 bytes give 16
        // characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Sets the final mode on a folder the Builder has just created, through a descriptor so that a link
// swapped in under the same name is never followed.
static Status fixDirectoryMode(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return sysError("open", path, errno);
    UniqueFd dir(fd);
    // mkdir's 0700 is reduced by the umask, so fchmod sets the exact mode afterwards.
    if (::fchmod(dir.get(), 0700) != 0) return sysError("chmod", path, errno);
    return {};
}

Status createPrivateDirectories(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return sysError("mkdir", path, ENOTDIR);
    }
    // Ancestors are made first, top down: for /a/b/c with only /a present, /a/b is created before
    // /a/b/c; dirName of the root is the root, which ends the recursion.
    std::string parent = dirName(path);
    if (parent != path) {
        Status made = createPrivateDirectories(parent);
        if (!made) return made;
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        int err = errno;
        // Someone else may have created it meanwhile; a folder is as good as ours.
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return sysError("mkdir", path, err);
    }
    return fixDirectoryMode(path);
}

Result<std::string> createPrivateTempDirectory(const std::string &parent, std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Eight random bytes give a 16-digit suffix; a name that already exists is retried, up to
        // 100 times in all.
        std::string path = joinPath({parent, std::string(prefix) + randomHex(8)});
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return sysError("mkdir", path, errno);
        }
        Status mode = fixDirectoryMode(path);
        if (!mode) {
            ::rmdir(path.c_str());
            return mode.error();
        }
        return path;
    }
    return sysError("mkdir", joinPath({parent, std::string(prefix) + "*"}), EEXIST);
}

void removeTree(const std::string &path) {
    struct stat st;
    // With lstat, a symbolic link is unlinked as an entry and never descended into.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *dir = ::opendir(path.c_str())) {
            // Names are collected and the stream closed before recursing, so only one directory
            // stream is open at a time.
            std::vector<std::string> names;
            while (dirent *entry = ::readdir(dir)) {
                std::string_view name = entry->d_name;
                if (name != "." && name != "..") names.emplace_back(name);
            }
            ::closedir(dir);
            for (const std::string &name : names) removeTree(path + "/" + name);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

Status renameNoReplace(const std::string &from, const std::string &to) {
    // With RENAME_NOREPLACE the kernel fails with EEXIST when the target exists, making the check
    // and the rename one step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without RENAME_NOREPLACE: look first; the window left is as small as it gets.
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0) {
            // Reports the entry in the way with the same EEXIST the kernel flag would give.
            err = EEXIST;
        } else if (::rename(from.c_str(), to.c_str()) == 0) {
            return {};
        } else {
            err = errno;
        }
    }
    return Error{"rename " + from + " " + to + ": " + errnoText(err), err};
}

Status replaceFile(const std::string &target, std::string_view content, const ReplaceOptions &options) {
    const std::string folder = dirName(target);
    std::string temp;
    UniqueFd file;
    // O_EXCL with O_NOFOLLOW only ever creates a fresh file; a name collision retries with a new
    // suffix, up to 100 times.
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = joinPath({folder, options.tempPrefix + randomHex(8)});
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file = UniqueFd(fd);
        } else if (errno != EEXIST) {
            return sysError("open", temp, errno);
        }
    }
    if (!file.valid()) return sysError("open", temp, EEXIST);

    // Unlinks the temporary file on every early return; it refers to temp, which outlives it, and
    // is disarmed only after the rename.
    struct RemoveTemp {
        const std::string &path;
        bool armed = true;
        ~RemoveTemp() {
            if (armed) ::unlink(path.c_str());
        }
    } cleanup{temp};

    // The umask must not loosen or tighten what the Builder owns.
    if (::fchmod(file.get(), 0600) != 0) return sysError("chmod", temp, errno);
    Status written = writeAll(file.get(), temp, content);
    // fsync runs only after a successful write; close runs regardless, so the descriptor is always
    // released.
    if (written && options.syncToDisk && ::fsync(file.get()) != 0) written = sysError("sync", temp, errno);
    int closeErr = file.close();
    if (!written) return written;
    if (closeErr != 0) return sysError("close", temp, closeErr);
    // The hook runs once the temporary is complete and closed; a refusal leaves the target
    // unchanged and the temporary removed.
    if (options.beforeRename) {
        Status allowed = options.beforeRename();
        if (!allowed) return allowed;
    }
    // The temporary lies in the target's folder, so the rename stays on one file system and
    // replaces the target in one step.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        return Error{"rename " + temp + " " + target + ": " + errnoText(err), err};
    }
    cleanup.armed = false;
    return {};
}

}  // namespace builder::files
