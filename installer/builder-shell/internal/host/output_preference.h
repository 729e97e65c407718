// The saved game-folder choice, game-output.json in the workspace, reused at the next launch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace builder::host {

inline constexpr std::string_view kOutputPreferenceName = "game-output.json";
inline constexpr size_t kOutputPreferenceLimit = 16384;
inline constexpr std::string_view kUnsavableFolder =
    "the game folder's path is not valid UTF-8 and cannot be saved for the next launch";

struct OutputPreference {
    std::string folder;  // absolute; a relative entry is joined to the artifact's folder
    bool createOnNextLaunch = false;
};

// None when the file does not exist; any other problem is a failure.
Result<std::optional<OutputPreference>> readOutputPreference(std::string_view artifact,
                                                             std::string_view workspace);

// Stores the folder relative to the artifact's folder when it lies beneath it, absolute otherwise, and
// replaces the file atomically after flushing it to disk. A folder whose path is not valid UTF-8 cannot be
// stored as it is (the file is JSON text) and is refused with kUnsavableFolder.
Status saveOutputPreference(std::string_view artifact, std::string_view workspace, std::string_view folder,
                            bool createOnNextLaunch);

// The file's exact text: two-space indentation, members in order, the create mark only when set, no final
// line feed.
std::string formatOutputPreference(std::string_view path, bool relativeToBuilder, bool createOnNextLaunch);

}  // namespace builder::host
