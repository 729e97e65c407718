#include "builder-shell/internal/host/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "internal/common/files.h"
#include "internal/common/pathtext.h"

namespace builder::host {

namespace {

// Opens the lock file without following a link at its name and without letting any child process inherit
// it; a new file gets mode 0600 whatever the umask.
Result<files::UniqueFd> openLockFile(const std::string &path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto created = files::openNoFollow(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (created) {
            if (::fchmod(created->get(), 0600) != 0) return files::sysError("chmod", path, errno);
            return created;
        }
        if (created.error().code != EEXIST) return created.error();
        auto existing = files::openNoFollow(path, O_RDWR);
        if (existing) return existing;
        // Removed between the two opens: try creating it again.
        if (existing.error().code != ENOENT) return existing.error();
    }
    return files::sysError("open", path, EEXIST);
}

}  // namespace

Result<ReleaseFunc> Lock(const std::string &workspace) {
    const std::string path = joinPath({workspace, kLockName});
    auto opened = openLockFile(path);
    if (!opened) return opened.error();
    files::UniqueFd file = std::move(*opened);
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        file.close();
        return wrapError("another Builder is using this workspace", files::bareSysError(err));
    }
    struct Held {
        std::atomic<int> fd;
    };
    auto held = std::make_shared<Held>();
    held->fd.store(file.release());
    return ReleaseFunc([held] {
        int fd = held->fd.exchange(-1);
        if (fd < 0) return;
        ::flock(fd, LOCK_UN);
        ::close(fd);
    });
}

}  // namespace builder::host
