// Which folder is the workspace of this launch, and whether it may be used.
#pragma once

#include <string>
#include <vector>

#include "internal/appdata/appdata.h"
#include "internal/common/result.h"

namespace builder::host {

// The workspace option made absolute; else the relative folder that the sidecar "<artifact>.portable"
// names beside the artifact; else "workspace" in the Builder's application-data folder.
Result<std::string> DefaultWorkspace(const std::string &artifact, const std::string &workspaceOption,
                                     const appdata::EnvironmentLookup &lookup = appdata::processEnvironment);

// Refuses a relative workspace, or one that physically is or lies inside one of the roots.
Status ValidateWorkspace(const std::string &workspace, const std::vector<std::string> &roots);

}  // namespace builder::host
