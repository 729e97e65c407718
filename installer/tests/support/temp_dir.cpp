/*
 * Filesystem helpers for tests that work on real paths. TempDir makes a unique folder under the
 * system temporary folder and removes it recursively on destruction. The free functions write,
 * read and inspect files, links, fifos and timestamps, and the inspecting ones do not follow
 * symbolic links. ScopedCwd restores the previous working directory when it goes out of scope.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace builder::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "builder-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's mutable buffer is passed.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are ignored so the destructor never throws, and a folder that cannot be removed stays
    // behind.
    fs::remove_all(path_, ignored);
}

void writeFile(const std::string &path, std::string_view content, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ::chmod(path.c_str(), mode);
}

// A missing or unreadable file gives an empty string rather than an error.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void makeDirs(const std::string &path) {
    fs::create_directories(path);
}

void makeSymlink(const std::string &target, const std::string &link) {
    fs::create_directories(fs::path(link).parent_path());
    if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink failed: " + link);
}

void makeFifo(const std::string &path) {
    fs::create_directories(fs::path(path).parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path);
}

bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string &path) {
    struct stat st;
    // Returns all bits set when the path cannot be examined. The mask 07777 keeps the permission,
    // setuid, setgid and sticky bits and drops the file type.
    if (::lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

void setMtime(const std::string &path, long long seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed: " + path);
}

TimeStamp mtimeOf(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + path);
    return TimeStamp{static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

std::vector<std::string> entriesOf(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// previous_ is read in the initializer before the change, so the destructor can return there; if
// that folder is gone, the error is ignored.
ScopedCwd::ScopedCwd(const std::string &path) : previous_(fs::current_path().string()) {
    fs::current_path(path);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

}  // namespace builder::testing
