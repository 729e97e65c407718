/*
 * Accepts or creates the build workspace folder. Prepare looks the path up without following a
 * link. An existing folder is accepted only when readMarker finds the current marker text, or an
 * older marker holding a 64-digit hex ID. A missing path is built by createWorkspace in a private
 * temporary sibling and then renamed into place.
 */
#include "internal/buildworkspace/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/common/files.h"
#include "internal/common/pathtext.h"

namespace builder::buildworkspace {

namespace {

Status createWorkspace(const std::string &workspace) {
    const std::string parent = dirName(workspace);
    Status ancestors = files::createPrivateDirectories(parent);
    if (!ancestors) return ancestors;
    // The temporary folder sits in the workspace's own parent, so the final rename stays within
    // one file system.
    auto temp = files::createPrivateTempDirectory(parent, kTempPrefix);
    if (!temp) return temp.error();
    // Removes the temporary folder on every early return; it is disarmed only once the rename has
    // made that folder the workspace.
    struct RemoveTemp {
        const std::string &path;
        bool armed = true;
        ~RemoveTemp() {
            if (armed) files::removeTree(path);
        }
    } cleanup{*temp};

    const std::string marker = joinPath({*temp, kMarkerName});
    auto file = files::openNoFollow(marker, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file) return file.error();
    if (::fchmod(file->get(), 0600) != 0) return files::sysError("chmod", marker, errno);
    Status written = files::writeAll(file->get(), marker, kMarkerText);
    // Closed before the write result is checked so the descriptor is released either way; a write
    // error is reported ahead of a close error.
    int closeErr = file->close();
    if (!written) return written;
    if (closeErr != 0) return files::sysError("close", marker, closeErr);

    Status renamed = files::renameNoReplace(*temp, workspace);
    if (!renamed) return renamed;
    cleanup.armed = false;
    return {};
}

}  // namespace

bool ValidID(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

Result<std::string> readMarker(const std::string &folder, std::string_view name) {
    return files::readSmallFile(joinPath({folder, name}), kMarkerLimit, Error{"invalid workspace marker"});
}

Status Prepare(const std::string &workspace) {
    struct stat st;
    if (::lstat(workspace.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return Error{"workspace must be a real directory"};
        auto marker = readMarker(workspace, kMarkerName);
        if (marker && *marker == kMarkerText) return {};
        auto older = readMarker(workspace, kOlderMarkerName);
        // The older marker's content is trimmed first, so a trailing newline after the 64 digits
        // is still accepted.
        if (older && ValidID(trimSpace(*older))) return {};
        return Error{
            "workspace is not managed by this Builder; choose a new workspace (existing files were not "
            "changed)"};
    }
    if (errno != ENOENT) return files::sysError("lstat", workspace, errno);
    return createWorkspace(workspace);
}

}  // namespace builder::buildworkspace
