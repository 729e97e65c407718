/*
 * Turns paths, including ones not created yet, into their physical form, and refuses sets of
 * folders that overlap on disk. Physical makes a path absolute, resolves the part that exists with
 * realpath and re-attaches the missing tail unchanged. Separate resolves each path this way and
 * compares it with every earlier one.
 */
#include "internal/buildworkspace/physical.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "internal/common/files.h"
#include "internal/common/pathtext.h"

namespace builder::buildworkspace {

namespace {

// Called only after lstat has shown the path exists; realpath allocates its answer, and the
// unique_ptr releases it with free.
Result<std::string> resolveExisting(const std::string &path) {
    // The path is already absolute and clean, so ".." never reaches realpath through a link lexically.
    std::unique_ptr<char, decltype(&free)> resolved(::realpath(path.c_str(), nullptr), &free);
    if (!resolved) return files::sysError("lstat", path, errno);
    return std::string(resolved.get());
}

}  // namespace

Result<std::string> Physical(const std::string &path) {
    // The system would read the path only up to the NUL: what it resolved would not be what was asked.
    if (path.find('\0') != std::string::npos) return Error{"invalid path: it contains a NUL byte", EINVAL};
    auto absolute = absPath(path);
    if (!absolute) return absolute.error();
    const std::string &abs = *absolute;
    struct stat st;
    if (::lstat(abs.c_str(), &st) == 0) return resolveExisting(abs);
    // Only a missing entry is walked upwards; any other error, such as ENOTDIR for a path that
    // continues below a file, is returned as it is.
    if (errno != ENOENT) return files::sysError("lstat", abs, errno);
    // Example: for /data/ws/new where only /data exists, as a link to /mnt/d, the recursion
    // resolves /data to /mnt/d and gives /mnt/d/ws/new; dirName of the root is the root, which
    // ends it.
    std::string parent = dirName(abs);
    if (parent == abs) return Error{"cannot resolve " + abs};
    auto physicalParent = Physical(parent);
    if (!physicalParent) return physicalParent.error();
    return joinPath({*physicalParent, baseName(abs)});
}

bool contains(const std::string &parent, const std::string &child) {
    return pathContains(parent, child);
}

Status Separate(const std::vector<std::string> &paths) {
    std::vector<std::string> resolved;
    resolved.reserve(paths.size());
    for (const std::string &path : paths) {
        auto physical = Physical(path);
        if (!physical) return physical.error();
        // Each new path is checked both ways against all earlier ones, so the order of the list
        // does not matter, and equal paths are refused because each contains the other.
        for (const std::string &earlier : resolved) {
            if (contains(earlier, *physical) || contains(*physical, earlier))
                return Error{"bundled inputs, build workspace and game output must be separate directories"};
        }
        resolved.push_back(std::move(*physical));
    }
    return {};
}

}  // namespace builder::buildworkspace
