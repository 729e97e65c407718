// The saved game-folder choice, game-output.json in the workspace, reused at the next launch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace builder::host {

inline constexpr std::string_view kOutputPreferenceName = "game-output.json";
inline constexpr size_t kOutputPreferenceLimit = 16384;

struct OutputPreference {
    std::string folder;  // absolute; a relative entry is joined to the artifact's folder
    bool createOnNextLaunch = false;
};

// None when the file does not exist; any other problem is a failure.
Result<std::optional<OutputPreference>> readOutputPreference(std::string_view artifact,
                                                             std::string_view workspace);

// Stores the folder relative to the artifact's folder when it lies beneath it, absolute otherwise, and
// replaces the file atomically after flushing it to disk.
Status saveOutputPreference(std::string_view artifact, std::string_view workspace, std::string_view folder,
                            bool createOnNextLaunch);

// The file's exact text: two-space indentation, members in order, the create mark only when set, no final
// line feed.
std::string formatOutputPreference(std::string_view path, bool relativeToBuilder, bool createOnNextLaunch);

}  // namespace builder::host
