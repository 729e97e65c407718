/*
 * Opens paths relative to a root folder descriptor without letting their resolution leave it.
 * openBeneath first asks the kernel through openat2 with RESOLVE_BENEATH. Where the kernel refuses
 * that call, the root switches to walkOpen, which opens each folder element with O_NOFOLLOW. Both
 * answer a descriptor or a negated errno, which lstat and openRead turn into errors through
 * confinedError.
 */
#include "internal/common/confined_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace builder::files {

namespace {

Error confinedError(const char *op, const std::string &relative, int err) {
    // EXDEV is the kernel's answer to an escape; say what happened instead of "invalid cross-device link".
    if (err == EXDEV) return Error{std::string(op) + " " + relative + ": path escapes from parent", err};
    return sysError(op, relative, err);
}

}  // namespace

Result<ConfinedRoot> ConfinedRoot::open(const std::string &folder, Resolution resolution) {
    // O_PATH is enough for a base of later openat calls; links in the root's own path are
    // followed.
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysError("open", folder, errno);
    return ConfinedRoot(folder, UniqueFd(fd), resolution);
}

int ConfinedRoot::walkOpen(const std::string &relative, int flags) const {
    std::vector<std::string> elements;
    size_t start = 0;
    // Splitting keeps empty elements: "a/b" gives a and b, while "", "/a" and "a/" each yield an
    // empty element and are refused below as an escape.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        elements.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string &element : elements)
        if (element.empty() || element == "." || element == "..") return -EXDEV;
    UniqueFd current;
    int dir = fd_.get();
    // Every element but the last must be a folder reached without a link; each assignment to
    // current closes the folder opened before.
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
        int next = ::openat(dir, elements[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -errno;
        current = UniqueFd(next);
        dir = current.get();
    }
    // O_NOFOLLOW is always added here, so followFinal has no effect on this path.
    int fd = ::openat(dir, elements.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int ConfinedRoot::openBeneath(const std::string &relative, int flags, bool followFinal) const {
    if (resolution_ == Resolution::Kernel) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | (followFinal ? 0 : O_NOFOLLOW) | O_CLOEXEC);
        // Absolute paths and ".." past the root fail with EXDEV; RESOLVE_NO_MAGICLINKS also
        // refuses proc-style magic links.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, fd_.get(), relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        int err = errno;
        // Old kernels lack openat2 and some sandboxes filter it: fall back for good.
        if (err != ENOSYS && err != EPERM && err != E2BIG) return -err;
        resolution_ = Resolution::NoFollowWalk;
    }
    return walkOpen(relative, flags);
}

Result<struct stat> ConfinedRoot::lstat(const std::string &relative) const {
    // O_PATH with O_NOFOLLOW opens a final symbolic link itself, so fstat reports the link.
    int fd = openBeneath(relative, O_PATH);
    if (fd < 0) return confinedError("lstat", relative, -fd);
    UniqueFd file(fd);
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return sysError("lstat", relative, errno);
    return st;
}

Result<UniqueFd> ConfinedRoot::openRead(const std::string &relative, bool followFinalLink) const {
    int fd = openBeneath(relative, O_RDONLY | O_NONBLOCK, followFinalLink);
    if (fd < 0) return confinedError("open", relative, -fd);
    return UniqueFd(fd);
}

}  // namespace builder::files
