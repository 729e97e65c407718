/*
 * Locates the payload from where the executable really lives, after realpath resolves its links.
 * It recognises two layouts: a bundle's Contents/MacOS and an application folder's usr/bin. A
 * development payload option skips this discovery.
 */
#include "builder-shell/internal/host/discover.h"

#include <stdlib.h>

#include <cerrno>
#include <memory>

#include "internal/common/files.h"
#include "internal/common/pathtext.h"

namespace builder::host {

Result<Discovery> Discover(const std::string &executable, const std::string &appImage) {
    std::unique_ptr<char, decltype(&free)> resolved(::realpath(executable.c_str(), nullptr), &free);
    // The error from a failed realpath is reported under the name "lstat", with its errno.
    if (!resolved) return files::sysError("lstat", executable, errno);
    const std::string dir = dirName(resolved.get());
    const std::string parent = dirName(dir);
    // Example: "/Apps/B.app/Contents/MacOS/builder" gives the bundle "/Apps/B.app" and the payload
    // "/Apps/B.app/Contents/Resources/payload".
    if (baseName(dir) == "MacOS" && baseName(parent) == "Contents") {
        std::string bundle = dirName(parent);
        return Discovery{bundle, joinPath({bundle, "Contents", "Resources", "payload"})};
    }
    if (baseName(dir) == "bin" && baseName(parent) == "usr") {
        std::string application = dirName(parent);
        std::string payload = joinPath({application, "usr", "share", "KelvarondRecompBuilder", "payload"});
        // Without an AppImage path the application folder itself is the artifact.
        if (appImage.empty()) return Discovery{application, payload};
        if (!isAbsolute(appImage)) return Error{"APPIMAGE must be absolute"};
        return Discovery{appImage, payload};
    }
    return Error{"Builder is not packaged; pass --payload for a development run"};
}

Result<PayloadLocation> LocatePayload(const std::string &executable, const std::string &payloadOption,
                                      const std::string &appImage) {
    if (!payloadOption.empty()) {
        auto payload = absPath(payloadOption);
        if (!payload) return payload.error();
        return PayloadLocation{executable, *payload, ""};
    }
    auto found = Discover(executable, appImage);
    if (!found) return found.error();
    // The second call, made without the AppImage path, returns the application folder; for a
    // bundle both calls return the bundle.
    auto application = Discover(executable, "");
    if (!application) return application.error();
    return PayloadLocation{found->artifact, found->payload, application->artifact};
}

}  // namespace builder::host
