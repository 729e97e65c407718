/*
 * Decodes the payload manifest from JSON and checks it: each entry needs a clean relative path, a
 * 32-byte SHA-256 in hex, a non-negative size and permission bits within 0755, with no duplicates
 * and every required file present. A Windows payload's paths must also avoid reserved device names
 * and characters and stay distinct after lower-casing. That lower-casing runs through a small
 * UTF-8 decoder and encoder around a private C.UTF-8 locale, so the process locale does not change
 * the result. hostCheck then accepts only linux/amd64.
 */
#include "builder-shell/internal/host/manifest.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <unordered_set>

#include "internal/common/pathtext.h"
#include "internal/common/sha256.h"

namespace builder::host {

namespace {

// Decodes one UTF-8 sequence at `i`; an invalid byte comes back as itself with a negative sign so that
// it is copied through unchanged.
long nextCodePoint(std::string_view text, size_t &i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xc3 has c>>5 == 6, so 2 bytes; 0xe2 gives 3 and
    // 0xf0 gives 4. A stray continuation byte (0x80 to 0xbf), or 0xf8 and above, gives 0.
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A bad lead byte, or a sequence cut off by the end, consumes only that byte. Coding it as
    // -c-1 keeps byte 0 apart from code point 0: 0xff becomes -256, and appendUtf8 restores 255.
    if (length == 0 || i + length > text.size()) {
        ++i;
        return -static_cast<long>(c) - 1;
    }
    // Keeps the payload bits of the lead byte: 0x7f >> 2 is 0x1f for two bytes, 0x0f for three and
    // 0x07 for four. For 0xc3 0xa9 this gives 0x03, then 0x03 << 6 | 0x29 = 0xe9.
    long cp = length == 1 ? c : c & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
        unsigned char cont = static_cast<unsigned char>(text[i + k]);
        if ((cont >> 6) != 2) {
            // Only the lead byte is consumed, so the bytes after it are scanned again on their
            // own.
            ++i;
            return -static_cast<long>(c) - 1;
        }
        cp = cp << 6 | (cont & 0x3f);
    }
    i += length;
    return cp;
}

void appendUtf8(std::string &out, long cp) {
    // Reverses nextCodePoint's negative coding by writing the original byte back.
    if (cp < 0) {
        out += static_cast<char>(-cp - 1);
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Unicode case mapping through a private UTF-8 locale object, so the process locale (which GTK sets)
// plays no part and nothing global is touched.
locale_t unicodeLocale() {
    // Created once, on first use. If newlocale fails the value is null, and mapCase then changes
    // only ASCII letters.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

std::string mapCase(std::string_view text, bool upper) {
    locale_t locale = unicodeLocale();
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        long cp = nextCodePoint(text, i);
        if (cp >= 0) {
            if (locale) {
                cp = static_cast<long>(upper ? towupper_l(static_cast<wint_t>(cp), locale)
                                             : towlower_l(static_cast<wint_t>(cp), locale));
            } else if (cp < 0x80) {
                // Without the locale, code points above ASCII pass through unchanged.
                cp = upper ? std::toupper(static_cast<int>(cp)) : std::tolower(static_cast<int>(cp));
            }
        }
        appendUtf8(out, cp);
    }
    return out;
}

bool isReservedWindowsElement(std::string_view element) {
    // Removing trailing dots and blanks must leave the element unchanged.
    if (!element.empty() && (element.back() == '.' || element.back() == ' ')) return true;
    // Control characters, including tab and line breaks, are refused in any element.
    for (unsigned char c : element)
        if (c < 32) return true;
    // Device names match case-insensitively and ignore everything from the first dot, so "con.txt"
    // and "Aux.tar.gz" reduce to CON and AUX.
    std::string base = mapCase(element, true);
    if (size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);
    if (base == "AUX" || base == "CON" || base == "NUL" || base == "PRN" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    const bool devicePrefix = base.starts_with("COM") || base.starts_with("LPT");
    // COM or LPT plus a single digit, 0 included: COM1 and lpt9.log are reserved, but COM10 is
    // not.
    if (devicePrefix && base.size() == 4 && base[3] >= '0' && base[3] <= '9') return true;
    if (devicePrefix) {
        std::string_view rest = base;
        if (rest.starts_with("COM")) rest.remove_prefix(3);
        if (rest.starts_with("LPT")) rest.remove_prefix(3);
        // After mapCase, "com².log" reduces to COM plus a two-byte superscript. The size test
        // above misses it, and this search catches it.
        for (std::string_view superscript : {"\u00b9", "\u00b2", "\u00b3"})
            if (rest.find(superscript) != std::string_view::npos) return true;
    }
    return false;
}

Status decodeFile(const json::Value &value, json::Mode mode, File &file) {
    return json::Fields("File")
        .add("path", file.path)
        .add("sha256", file.sha256)
        .add("size", file.size)
        .add("mode", file.mode)
        .decode(value, mode);
}

}  // namespace

bool localPath(std::string_view path) {
    if (path == "." || !isLocalPath(path)) return false;
    // The path is refused, not normalized, whenever cleanPath would change it.
    if (cleanPath(path) != path) return false;
    // The explicit length 4 keeps the NUL in the set; built from the bare literal, the set would
    // end at that NUL.
    return path.find_first_of(std::string_view("\\\0\r\n", 4)) == std::string_view::npos;
}

bool WindowsPath(std::string_view path) {
    if (!localPath(path)) return false;
    if (path.find_first_of("<>:\"|?*") != std::string_view::npos) return false;
    size_t start = 0;
    // The <= bound also checks the last element, which has no slash after it: "a/b" yields "a",
    // then "b".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (isReservedWindowsElement(path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

std::string executableName(std::string_view name, std::string_view os) {
    std::string out(name);
    if (os == "windows") out += ".exe";
    return out;
}

std::vector<std::string> requiredFiles(std::string_view os) {
    return {
        "utils/tools/" + executableName("kelvarond-builder", os),
        "utils/tools/" + executableName("glostrine", os),
        "utils/glostrine.ini",
        "utils/defaults/config.ini",
        "utils/tools/sdl3/include/SDL3/SDL.h",
    };
}

Result<Manifest> decodeManifest(std::string_view text, std::string_view source) {
    auto document = json::parse(text, source);
    if (!document) return document.error();
    Manifest manifest;
    const json::Mode mode = json::Mode::Lenient;
    Status decoded =
        json::Fields("Manifest")
            .add("schema", manifest.schema)
            .add("os", manifest.os)
            .add("arch", manifest.arch)
            .add("files",
                 [&manifest](const json::Value &value, json::Mode m) {
                     // Fills manifest.files through decodeFile, one File per array element.
                     return json::decodeArray<File>(value, m, manifest.files, decodeFile, "[]File");
                 })
            .decode(*document, mode);
    if (!decoded) return decoded.error();
    return manifest;
}

Status validateManifest(const Manifest &manifest) {
    const bool knownOs = manifest.os == "darwin" || manifest.os == "linux" || manifest.os == "windows";
    const bool knownArch = manifest.arch == "arm64" || manifest.arch == "amd64";
    // Checked before any entry, so an unknown schema or platform, or an empty list, gets one
    // general message.
    if (manifest.schema != 1 || !knownOs || !knownArch || manifest.files.empty())
        return Error{"unsupported Builder payload"};

    const bool windows = manifest.os == "windows";
    std::unordered_set<std::string> seen, folded;
    seen.reserve(manifest.files.size());
    for (const File &file : manifest.files) {
        auto digest = decodeHex(file.sha256);
        // The mode may use only bits within 0755: 0644 passes, but 0777 leaves 0022 and 04755
        // leaves the setuid bit, so both fail. The manifest may not list itself.
        if (!localPath(file.path) || seen.count(file.path) || file.path == kManifestName || file.size < 0 ||
            !digest || digest->size() != 32 || (file.mode & ~0755u) != 0)
            return Error{"invalid payload entry: " + file.path};
        seen.insert(file.path);
        if (windows) {
            // The Unicode lower-casing makes "Utils/Tool" and "utils/tool" collide; the exact-text
            // set alone would accept both.
            std::string lower = mapCase(file.path, false);
            if (!WindowsPath(file.path) || folded.count(lower))
                return Error{"invalid or case-colliding Windows payload path: " + file.path};
            folded.insert(std::move(lower));
        }
    }
    // Runs only after every entry passed, with the os-specific names, so a Windows payload must
    // list both tools with ".exe".
    for (const std::string &required : requiredFiles(manifest.os))
        if (!seen.count(required)) return Error{"incomplete payload: missing " + required};
    return {};
}

Status hostCheck(const Manifest &manifest) {
    if (manifest.os != "linux" || manifest.arch != "amd64")
        return Error{"payload is " + manifest.os + "/" + manifest.arch + ", host is linux/amd64"};
    return {};
}

}  // namespace builder::host
