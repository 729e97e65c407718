/*
 * Lexical operations on slash-separated path text. Most helpers pass their result through
 * cleanPath, so they share its normal form: no empty or "." elements and no trailing slash. Only
 * absPath asks the system, for the current directory.
 */
#include "internal/common/pathtext.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/common/files.h"

namespace builder {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> kept;
    size_t dotdots = 0;  // leading ".." elements of a relative path, which nothing can cancel
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == ".") continue;
        // Example: "a/../../b" keeps "a", pops it, then keeps the second ".." with dotdots at 1,
        // and gives "../b". Under a root, "/.." is dropped and gives "/".
        if (element == "..") {
            if (kept.size() > dotdots) {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(element);
                ++dotdots;
            }
            continue;
        }
        kept.push_back(element);
    }
    std::string out;
    if (rooted) out = "/";
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k) out += '/';
        out += kept[k];
    }
    // Only a relative path that cancels out is empty here, such as "a/..".
    if (out.empty()) return ".";
    return out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
    std::string joined;
    bool any = false;
    for (std::string_view element : elements) {
        if (element.empty()) continue;
        if (any) joined += '/';
        joined += element;
        any = true;
    }
    if (!any) return "";
    return cleanPath(joined);
}

std::string dirName(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // slash + 1 keeps the root, so "/a" gives "/" instead of an empty text.
    return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return std::string(path);
}

Result<std::string> absPath(std::string_view path) {
    if (isAbsolute(path)) return cleanPath(path);
    // The buffer doubles while getcwd reports ERANGE; the final resize cuts it at the first NUL.
    std::string cwd(4096, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return files::sysError("getwd", "", errno);
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    return joinPath({cwd, path});
}

std::optional<std::string> relPath(std::string_view base, std::string_view target) {
    std::string b = cleanPath(base);
    std::string t = cleanPath(target);
    if (b == t) return std::string(".");
    // A base of "." becomes empty so that it contributes no elements; with target "c" the walk
    // stops at once and gives "c".
    if (b == ".") b.clear();
    if (isAbsolute(b) != isAbsolute(t)) return std::nullopt;
    // Walk both paths element by element until they differ.
    size_t bl = b.size(), tl = t.size();
    size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    while (true) {
        while (bi < bl && b[bi] != '/') ++bi;
        while (ti < tl && t[ti] != '/') ++ti;
        // Example: base "a/b" and target "a/c/d" share "a". The remaining "b" has no slash, which
        // gives ".." plus "/c/d", that is "../c/d".
        if (std::string_view(t).substr(t0, ti - t0) != std::string_view(b).substr(b0, bi - b0)) break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
        if (b0 >= bl && t0 >= tl) break;
    }
    // A remaining base element of ".." climbs to a name the target cannot supply.
    if (std::string_view(b).substr(b0, bi - b0) == "..") return std::nullopt;
    if (b0 != bl) {
        size_t seps = 0;
        for (size_t k = b0; k < bl; ++k)
            if (b[k] == '/') ++seps;
        std::string out = "..";
        for (size_t k = 0; k < seps; ++k) out += "/..";
        if (t0 != tl) {
            out += '/';
            out += t.substr(t0);
        }
        return out;
    }
    return t.substr(t0);
}

bool isLocalPath(std::string_view path) {
    if (path.empty() || isAbsolute(path)) return false;
    std::string clean = cleanPath(path);
    return !(clean == ".." || clean.starts_with("../"));
}

// The slash test keeps "/p/ab" out of "/p/a". The root is handled first because its children have
// no slash after the prefix.
bool pathContains(std::string_view parent, std::string_view child) {
    if (parent == child) return true;
    if (parent == "/") return isAbsolute(child);
    return child.size() > parent.size() && child.starts_with(parent) && child[parent.size()] == '/';
}

// The result views the caller's text and is valid only while that text lives; text of only blanks
// gives an empty view.
std::string_view trimSpace(std::string_view text) {
    const char *blanks = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace builder
