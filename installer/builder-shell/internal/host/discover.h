// Finding the payload the Builder was packaged with, and what the player launched.
#pragma once

#include <string>

#include "internal/common/result.h"

namespace builder::host {

struct Discovery {
    std::string artifact;  // the bundle, the AppImage file or the application folder; absolute
    std::string payload;   // the payload folder; absolute
};

// Judges the executable by its resolved location: a bundle's Contents/MacOS, or an application folder's
// usr/bin (where a non-empty `appImage` must be absolute and becomes the artifact).
Result<Discovery> Discover(const std::string &executable, const std::string &appImage);

struct PayloadLocation {
    std::string artifact;
    std::string payload;
    std::string installRoot;  // the application folder; empty in a development run
};

// The three places of a run. With a development payload folder the artifact is the executable exactly as
// given and there is no application folder; otherwise `Discover` decides, called a second time without
// the AppImage path for the application folder.
Result<PayloadLocation> LocatePayload(const std::string &executable, const std::string &payloadOption,
                                      const std::string &appImage);

}  // namespace builder::host
