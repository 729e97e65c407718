// The build workspace on disk: its marker, and creating or accepting it.
#pragma once

#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace builder::buildworkspace {

inline constexpr std::string_view kMarkerName = ".builder-workspace";
inline constexpr std::string_view kMarkerText = "KelvarondRecompBuilder workspace v2\n";
// Written by earlier Builders; read, never written or converted.
inline constexpr std::string_view kOlderMarkerName = ".builder-payload";
inline constexpr size_t kMarkerLimit = 128;
inline constexpr std::string_view kTempPrefix = ".kelvarond-workspace-";

// True for 64 lower-case hexadecimal digits.
bool ValidID(std::string_view text);

// The bytes of marker `name` in `folder`: a regular file (never a link) of at most 128 bytes, else
// "invalid workspace marker"; a failed look-up gives the system's error.
Result<std::string> readMarker(const std::string &folder, std::string_view name);

// Accepts an existing workspace that carries a valid marker, or creates a missing one atomically: a
// private temporary folder holding the marker is renamed into place, never over anything that appeared
// there meanwhile. Refuses anything else without touching it.
Status Prepare(const std::string &workspace);

}  // namespace builder::buildworkspace
