// Physical paths: what a path names on disk once its symbolic links are resolved, for paths that may not
// exist yet. Safe to call from several threads at once.
#pragma once

#include <string>
#include <vector>

#include "internal/common/result.h"

namespace builder::buildworkspace {

// The path made absolute and cleaned lexically first, then every symbolic link of its longest existing
// prefix resolved and the missing remainder appended unchanged. A dangling link or a loop in the existing
// part is an error, as is a path that continues below a file.
Result<std::string> Physical(const std::string &path);

// True when `child` is `parent` or lies beneath it; both physical.
bool contains(const std::string &parent, const std::string &child);

// Refuses a list of folders of which one physically contains another (equal paths included) with
// "bundled inputs, build workspace and game output must be separate directories"; a path that cannot be
// resolved gives its `Physical` error. An empty entry stands for the current directory.
Status Separate(const std::vector<std::string> &paths);

}  // namespace builder::buildworkspace
