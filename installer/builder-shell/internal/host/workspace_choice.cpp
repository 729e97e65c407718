/*
 * Decides which workspace folder a launch uses and whether it may be used. DefaultWorkspace tries
 * three sources in turn. ValidateWorkspace compares resolved physical paths against each forbidden
 * root.
 */
#include "builder-shell/internal/host/workspace_choice.h"

#include "builder-shell/internal/host/manifest.h"
#include "internal/buildworkspace/physical.h"
#include "internal/common/files.h"
#include "internal/common/pathtext.h"

namespace builder::host {

namespace {

// The sidecar names one relative folder: a path is at most 4 KiB.
constexpr size_t kSidecarLimit = 16384;

}  // namespace

Result<std::string> DefaultWorkspace(const std::string &artifact, const std::string &workspaceOption,
                                     const appdata::EnvironmentLookup &lookup) {
    // An explicit option wins outright; the sidecar is then not read at all.
    if (!workspaceOption.empty()) return absPath(workspaceOption);
    auto sidecar = files::readRegularFile(artifact + ".portable", kSidecarLimit);
    if (!sidecar) {
        // Only a missing sidecar falls back to application data. An unreadable or oversized one is
        // an error.
        if (!files::isNotExist(sidecar.error())) return sidecar.error();
        auto data = appdata::Directory("installer", lookup);
        if (!data) return data.error();
        return joinPath({*data, "workspace"});
    }
    // Surrounding whitespace, such as a trailing newline, is trimmed before the path is checked.
    std::string_view relative = trimSpace(*sidecar);
    if (!localPath(relative))
        return Error{"Builder .portable must name a dedicated relative workspace directory"};
    // The folder is resolved beside the artifact: artifact "/opt/b/Builder" with sidecar "ws\n"
    // gives "/opt/b/ws".
    return joinPath({dirName(artifact), relative});
}

Status ValidateWorkspace(const std::string &workspace, const std::vector<std::string> &roots) {
    if (!isAbsolute(workspace)) return Error{"workspace must be absolute"};
    auto physical = buildworkspace::Physical(workspace);
    if (!physical) return physical.error();
    for (const std::string &root : roots) {
        auto physicalRoot = buildworkspace::Physical(root);
        if (!physicalRoot) return physicalRoot.error();
        // Both sides are physical paths, so a link cannot hide a workspace inside a root.
        if (buildworkspace::contains(*physicalRoot, *physical))
            return Error{"workspace cannot be inside the application or its payload"};
    }
    // With no roots at all, every absolute workspace whose physical path resolves is accepted.
    return {};
}

}  // namespace builder::host
