#include "internal/appdata/appdata.h"

#include <cstdio>
#include <cstdlib>

#include "internal/common/pathtext.h"

namespace builder::appdata {

namespace {

// A double-quoted text with the escapes of a quoted string, so an odd component name stays readable.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::optional<std::string> processEnvironment(std::string_view name) {
    const char *value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

Result<std::string> Directory(std::string_view component, const EnvironmentLookup &lookup) {
    if (component != "installer" && component != "game")
        return Error{"unknown application-data component " + quoted(component)};
    std::string dataHome;
    if (auto xdg = lookup("XDG_DATA_HOME"); xdg && isAbsolute(*xdg)) {
        dataHome = *xdg;
    } else {
        auto home = lookup("HOME");
        if (!home || !isAbsolute(*home)) return Error{"HOME must name an absolute directory"};
        dataHome = joinPath({*home, ".local", "share"});
    }
    return joinPath({dataHome, "KelvarondRecomp", component});
}

}  // namespace builder::appdata
