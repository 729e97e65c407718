// The per-user application-data folder of a Kelvarond component.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace builder::appdata {

// Answers an environment variable's value, or none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> processEnvironment(std::string_view name);

// The data home (XDG_DATA_HOME when absolute, else .local/share in the absolute HOME) joined with
// "KelvarondRecomp" and the component ("installer" or "game").
Result<std::string> Directory(std::string_view component,
                              const EnvironmentLookup &lookup = processEnvironment);

}  // namespace builder::appdata
