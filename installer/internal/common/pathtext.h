// Lexical path helpers: they work on the text of a path and never touch the file system (except
// `absPath`, which asks for the current directory). Paths are slash-separated.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/result.h"

namespace builder {

// The shortest equivalent path by purely lexical processing: repeated slashes collapse, "." elements go,
// ".." removes the element before it (or is dropped at the root), no trailing slash; empty becomes ".".
std::string cleanPath(std::string_view path);

// The non-empty elements joined by "/" and cleaned; "" when every element is empty.
std::string joinPath(std::initializer_list<std::string_view> elements);

// Everything up to the last "/", cleaned ("." when there is no "/").
std::string dirName(std::string_view path);

// The last element after trailing slashes are removed ("." for an empty path, "/" for the root).
std::string baseName(std::string_view path);

inline bool isAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// The path made absolute against the current directory, in clean form.
Result<std::string> absPath(std::string_view path);

// A relative path that, joined to `base`, is lexically equal to `target`; none when that cannot be formed
// (one path absolute and the other not, or `base` climbing above what `target` can follow).
std::optional<std::string> relPath(std::string_view base, std::string_view target);

// True for a relative path that stays beneath its starting folder after cleaning: not empty, not absolute,
// and its clean form is neither ".." nor begins with "../".
bool isLocalPath(std::string_view path);

// True when `child` is `parent` or lies beneath it; both absolute and clean. "/p/ab" is not beneath "/p/a".
bool pathContains(std::string_view parent, std::string_view child);

// The text without leading and trailing ASCII white space (how names read from small files are trimmed).
std::string_view trimSpace(std::string_view text);

}  // namespace builder
