// The workspace lock: keeps a second Builder away from a workspace this one drives.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace builder::host {

inline constexpr std::string_view kLockName = ".builder-session.lock";

// Unlocks and closes the lock file; every call after the first (of any copy) does nothing.
using ReleaseFunc = std::function<void()>;

// Takes an exclusive, non-waiting lock on the workspace's lock file, creating the file (mode 0600) when
// missing. A lock held elsewhere fails with "another Builder is using this workspace: resource
// temporarily unavailable"; the file is never deleted.
Result<ReleaseFunc> Lock(const std::string &workspace);

}  // namespace builder::host
