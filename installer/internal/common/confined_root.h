// A folder opened as a root beneath which every later look-up stays: a path whose resolution (through
// symbolic links of its folders, or "..") would leave the folder fails with "path escapes from parent".
#pragma once

#include <sys/stat.h>

#include <string>

#include "internal/common/files.h"
#include "internal/common/result.h"

namespace builder::files {

class ConfinedRoot {
  public:
    enum class Resolution {
        // The kernel confines the resolution (openat2 with RESOLVE_BENEATH); where the kernel refuses
        // openat2, the no-follow walk below is used instead.
        Kernel,
        // Each folder of the path is opened in turn without following links, so any symbolic link in
        // a folder position fails. Stricter than the kernel's rule; the fallback.
        NoFollowWalk,
    };

    // Opens `folder` itself following links (the root is what the caller named).
    static Result<ConfinedRoot> open(const std::string &folder, Resolution resolution = Resolution::Kernel);

    // Looks `relative` up without following a final symbolic link. Errors are "lstat relative: text".
    Result<struct stat> lstat(const std::string &relative) const;

    // Opens `relative` for reading without following a final symbolic link and without blocking on a
    // FIFO. Errors are "open relative: text" (a final link gives "too many levels of symbolic links").
    // With `followFinalLink` a final link is followed as long as it stays beneath the root (the no-follow
    // walk still refuses it).
    Result<UniqueFd> openRead(const std::string &relative, bool followFinalLink = false) const;

    const std::string &folder() const { return folder_; }

  private:
    ConfinedRoot(std::string folder, UniqueFd fd, Resolution resolution)
        : folder_(std::move(folder)), fd_(std::move(fd)), resolution_(resolution) {}

    // Opens `relative` beneath the root with `flags`; answers the fd or -errno. O_NOFOLLOW is added unless
    // `followFinal` is set and the kernel confines the resolution.
    int openBeneath(const std::string &relative, int flags, bool followFinal = false) const;
    int walkOpen(const std::string &relative, int flags) const;

    std::string folder_;
    UniqueFd fd_;
    mutable Resolution resolution_;
};

}  // namespace builder::files
