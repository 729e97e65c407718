// The embedded start-up pages, served from memory.
#pragma once

#include <string>
#include <string_view>

namespace builder::host {

// The bytes of an embedded page file by its name in web/ ("bootstrap.html", "start.js", "feedback.js",
// "feedback.css"); a name that is not embedded is a programming error.
std::string webAsset(std::string_view name);

}  // namespace builder::host
