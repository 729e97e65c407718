/*
 * Reviews a candidate game folder without changing anything on disk. The folder is resolved to its
 * physical path. It is refused when it is a filesystem root or the home folder, overlaps the
 * Builder, its workspace or protected folders, or lies inside an .app or .appdir bundle. Its
 * entries are then listed, and a SHA-256 revision is built from the path, the folder's time and
 * mode, and each entry's name, mode, size and time, rendered by renderModificationTime and
 * renderMode. Marker files identify an existing game; a folder without them is refused when it
 * holds a legacy install or names the game output would overwrite.
 */
#include "builder-shell/internal/host/output_review.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "internal/buildworkspace/physical.h"
#include "internal/common/files.h"
#include "internal/common/pathtext.h"
#include "internal/common/sha256.h"

namespace builder::host {

namespace {

// How many names the review shows; the revision still covers every entry.
constexpr size_t kListedEntries = 8;
// Above this many entries the folder is refused. The read loop takes one more than this to tell.
constexpr size_t kMaximumEntries = 512;
constexpr std::string_view kSeedMarker = ".kelvarond-seed.json";
constexpr std::string_view kMarkerPaths[] = {
    "game-assets/manifest.ini",
    "KelvarondRecomp.app/Contents/Resources/kelvarond-app.json",
    "KelvarondRecomp.AppDir/usr/share/KelvarondRecomp/kelvarond-app.json",
};

// Lower-cases ASCII only; other bytes, UTF-8 included, stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "/a/b" gives "/a", while "/a" and "/" both give "/". Walking up by parentOf therefore ends at
// the root, where parentOf(x) == x.
std::string parentOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

void feed(Sha256 &digest, std::string_view text) {
    digest.update(text.data(), text.size());
}

struct DirectoryCloser {
    // Lets unique_ptr call closedir, which also closes the descriptor given to fdopendir.
    void operator()(DIR *directory) const { closedir(directory); }
};

}  // namespace

std::string renderModificationTime(const struct timespec &time) {
    struct tm local {};
    const time_t seconds = time.tv_sec;
    localtime_r(&seconds, &local);
    // Four year digits at least, as in the rest of the date: strftime's %Y does not pad years before 1000,
    // and a year before 1 carries its sign in front of the four digits.
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    char text[96];
    snprintf(text, sizeof text, "%s%04lld-%02d-%02d %02d:%02d:%02d", year < 0 ? "-" : "",
             year < 0 ? -year : year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec);
    std::string out(text);
    // Nanoseconds are printed as nine digits with trailing zeros dropped: 250000000 becomes ".25".
    // A whole second gets no fraction.
    if (time.tv_nsec != 0) {
        char fraction[16];
        snprintf(fraction, sizeof fraction, "%09ld", static_cast<long>(time.tv_nsec));
        std::string digits(fraction);
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    // tm_gmtoff counts seconds east of UTC: 3600 prints +0100, and -16200 prints -0430.
    long offset = local.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char zone[64];
    snprintf(zone, sizeof zone, " %c%02ld%02ld ", sign, offset / 3600, offset / 60 % 60);
    out += zone;
    // With no zone name, the text ends in the space after the offset.
    out += local.tm_zone != nullptr ? local.tm_zone : "";
    return out;
}

std::string renderMode(mode_t mode) {
    std::string out;
    const mode_t type = mode & S_IFMT;
    // Order: type letters, setuid, setgid, 'c' for a character device, sticky. A plain regular
    // file has none and gets '-'. So 040755 gives "drwxr-xr-x", and character device 020666 gives
    // "Dcrw-rw-rw-".
    if (type == S_IFDIR) out += 'd';
    if (type == S_IFLNK) out += 'L';
    if (type == S_IFBLK || type == S_IFCHR) out += 'D';
    if (type == S_IFIFO) out += 'p';
    if (type == S_IFSOCK) out += 'S';
    if (mode & S_ISUID) out += 'u';
    if (mode & S_ISGID) out += 'g';
    if (type == S_IFCHR) out += 'c';
    if (mode & S_ISVTX) out += 't';
    if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK && type != S_IFBLK && type != S_IFCHR &&
        type != S_IFIFO && type != S_IFSOCK) {
        out += '?';
    }
    if (out.empty()) out += '-';
    static const char letters[] = "rwxrwxrwx";
    // 0400 >> bit runs from owner read down to other execute, pairing each bit with its letter.
    for (int bit = 0; bit < 9; ++bit) out += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return out;
}

Result<std::string> DefaultOutputDirectory(std::string_view artifact) {
    if (artifact.empty() || artifact.front() != '/') return Error{"Builder artifact must be absolute"};
    // A translocated copy is refused with a message to move the app, since the default folder
    // would be placed beside that copy.
    if (artifact.find("/AppTranslocation/") != std::string_view::npos) {
        return Error{
            "macOS is running a translocated copy of the Builder; move the app with Finder to your desired "
            "writable folder and relaunch, or choose --output-dir"};
    }
    // /opt/tools/Builder gives /opt/tools/KelvarondRecomp.
    return joinPath({parentOf(cleanPath(artifact)), "KelvarondRecomp"});
}

Result<OutputReview> reviewOutputDirectory(std::string_view folder, const OutputFolders &folders) {
    // A NUL byte would cut the path short for the system, past every rule checked on the whole text.
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string_view::npos) {
        return Error{"Enter the full path to your game folder, or use Choose folder\u2026."};
    }
    Result<std::string> physical = buildworkspace::Physical(cleanPath(folder));
    if (!physical) return physical.error();
    const std::string path = physical.value();

    if (parentOf(path) == path) return Error{"choose a game subfolder, not a filesystem root"};

    // An unset or empty HOME, or one whose physical path cannot be resolved, skips this check.
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        Result<std::string> homePhysical = buildworkspace::Physical(home);
        if (homePhysical && homePhysical.value() == path) {
            return Error{"choose a game subfolder, not your home folder"};
        }
    }

    std::vector<std::string> separateFrom{folders.workspace, folders.artifact};
    separateFrom.insert(separateFrom.end(), folders.protectedFolders.begin(), folders.protectedFolders.end());
    for (const std::string &other : separateFrom) {
        if (other.empty()) continue;
        Status separate = buildworkspace::Separate({path, other});
        if (!separate) {
            return wrapError("game folder must be separate from the Builder, its inputs and its workspace",
                             separate.error());
        }
    }

    // Checks the folder and each ancestor below the root, ignoring ASCII case:
    // /Users/a/Foo.App/Contents/game is refused at /Users/a/Foo.App.
    for (std::string at = path; parentOf(at) != at; at = parentOf(at)) {
        const std::string name = lower(at);
        if (endsWith(name, ".app") || endsWith(name, ".appdir")) {
            return Error{
                "select the folder containing the game application, not a folder inside an application"};
        }
    }

    OutputReview review;
    review.directory = path;
    Sha256 digest;
    // The path goes in first, so the same contents in another folder give another revision.
    feed(digest, path);
    feed(digest, "\n");

    // Without blocking: a named pipe in place of the folder must be refused, not waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing folder is accepted, with a revision from its path alone, existing false and no
        // entries.
        if (errno == ENOENT) {
            review.revision = toHex(digest.finish());
            return review;
        }
        return files::sysError("open", path, errno);
    }
    struct stat self {};
    if (fstat(fd, &self) != 0) {
        const int error = errno;
        close(fd);
        return files::sysError("stat", path, error);
    }
    if (!S_ISDIR(self.st_mode)) {
        close(fd);
        return Error{"game output must be a directory"};
    }
    // From here the DIR owns fd; the manual close below runs only when fdopendir fails.
    std::unique_ptr<DIR, DirectoryCloser> directory(fdopendir(fd));
    if (!directory) {
        const int error = errno;
        close(fd);
        return files::sysError("open", path, error);
    }
    const int dirFd = dirfd(directory.get());

    std::vector<std::string> names;
    while (names.size() <= kMaximumEntries) {
        // errno is cleared so that a null readdir can tell the end of the directory from a read
        // error.
        errno = 0;
        const struct dirent *entry = readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) return files::sysError("readdirent", path, errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    if (names.size() > kMaximumEntries) {
        return Error{"this folder contains too many items; choose a dedicated game subfolder"};
    }
    // Sorted by byte value, so the revision and the listed names do not depend on readdir's order.
    std::sort(names.begin(), names.end());

    // The folder's own time and mode, which change when entries are added, removed or renamed.
    feed(digest, renderModificationTime(self.st_mtim) + ":" + renderMode(self.st_mode) + "\n");
    review.existing = !names.empty();
    if (review.existing) review.entries.emplace();

    for (const std::string &name : names) {
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW hashes a link's own metadata, not its target's. An entry that
        // vanished since readdir fails the whole review.
        if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return files::sysError("lstat", joinPath({path, name}), errno);
        }
        feed(digest, name + ":" + renderMode(info.st_mode) + ":" + std::to_string(info.st_size) + ":" +
                         renderModificationTime(info.st_mtim) + "\n");
        if (review.entries->size() < kListedEntries) review.entries->push_back(name);
        // The seed marker counts only as a regular file directly in the folder.
        if (name == kSeedMarker && S_ISREG(info.st_mode)) review.game = true;
    }

    // A marker counts only when no symbolic link lies anywhere on its way.
    for (std::string_view marker : kMarkerPaths) {
        // Checks each prefix of the marker: for "game-assets/manifest.ini", first "game-assets",
        // then, with end at npos, the whole path. A missing prefix or a link ends this marker's
        // search.
        for (size_t end = marker.find('/');; end = marker.find('/', end + 1)) {
            const std::string partial(marker.substr(0, end));
            struct stat info {};
            if (fstatat(dirFd, partial.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) {
                break;
            }
            if (end == std::string_view::npos) {
                if (S_ISREG(info.st_mode)) review.game = true;
                break;
            }
        }
    }

    review.revision = toHex(digest.finish());
    // A recognized game folder skips the refusals below, which apply only to unrecognized folders.
    if (review.game) return review;

    struct stat legacy {};
    // Flags 0, so unlike the marker checks this stat follows symbolic links.
    if (fstatat(dirFd, "utils/game-assets/manifest.ini", &legacy, 0) == 0 && S_ISREG(legacy.st_mode)) {
        return Error{
            "this legacy installation stores its data in utils; choose a new game subfolder, then use Import "
            "previous installation to bring its saves, settings and assets into the new layout"};
    }

    for (const std::string &name : names) {
        const std::string lowered = lower(name);
        // A case-insensitive match on names the game output writes, such as "SDL3.dll" or
        // "libSDL3.so".
        if (lowered == "kelvarondrecomp" || lowered == "user-rom.sfc" ||
            lowered.starts_with("kelvarondrecomp.") || lowered.starts_with("sdl3") ||
            lowered.starts_with("libsdl3")) {
            return Error{
                "unrecognized folder contains files with game-output names; choose a dedicated game folder "
                "to "
                "avoid replacing unrelated files"};
        }
    }

    for (const char *helper : {"tools/kelvarond-builder", "tools/kelvarond-builder.exe"}) {
        struct stat info {};
        // Any entry at these paths counts, a symbolic link included.
        if (fstatat(dirFd, helper, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            return Error{
                "unrecognized folder already contains a runtime helper; choose a dedicated game folder"};
        }
    }

    return review;
}

}  // namespace builder::host
