// Where a game executable lives, and making that folder the working directory so that configuration and
// saves written with relative paths land beside it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvelind/game/bootstrap.h"
#include "support/launcher_internal.h"

namespace quorvelind {

bool executable_directory(char *directory) {
    // A packaged image runs from a mount that disappears with it; the image file is what the player sees.
    const char *image = getenv("APPIMAGE");
    if (image != nullptr && image[0] != '\0') {
        size_t length = strlen(image);
        if (length >= kPathCapacity) return false;
        memcpy(directory, image, length + 1);
    } else {
        ssize_t length = readlink("/proc/self/exe", directory, kPathCapacity);
        // A link that fills the whole buffer may have been cut.
        if (length < 0 || (size_t)length >= kPathCapacity) return false;
        directory[length] = '\0';
    }
    char *separator = nullptr;
    for (char *c = directory; *c != '\0'; ++c)
        if (*c == '/' || *c == '\\') separator = c;
    if (separator == nullptr) return false;
    separator[1] = '\0';
    return true;
}

namespace {

// Proves the folder writable with a file that is created and removed at once. It is created exclusively
// and never through a link, so a link or file planted under the probe's name is not followed or emptied.
// A regular file under that name is a probe left by a process killed between the two steps: removing it
// (which follows nothing) lets the next start anchor again instead of finding the folder read-only forever.
bool probe_writable(const char *directory) {
    PathBuffer probe;
    if (!probe) return false;
    int written = snprintf(probe.get(), kPathCapacity, "%s.quorvelind-write-probe", directory);
    if (written < 0 || (size_t)written >= kPathCapacity) return false;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(probe.get(), flags, 0600);
    struct stat left;
    if (fd < 0 && errno == EEXIST && lstat(probe.get(), &left) == 0 && S_ISREG(left.st_mode) &&
        unlink(probe.get()) == 0)
        fd = open(probe.get(), flags, 0600);
    if (fd < 0) return false;
    bool closed = close(fd) == 0;
    bool removed = unlink(probe.get()) == 0;
    return closed && removed;
}

}  // namespace

}  // namespace quorvelind

using quorvelind::kPathCapacity;
using quorvelind::PathBuffer;

extern "C" {

int quorvelind_abspath(const char *path, char *output, size_t capacity) {
    if (path == nullptr || output == nullptr || capacity == 0 || path[0] == '\0') return 0;
    size_t length = strlen(path);
    if (path[0] == '/') {
        if (length >= capacity) return 0;
        memcpy(output, path, length + 1);
        return 1;
    }
    PathBuffer cwd;
    if (!cwd || getcwd(cwd.get(), kPathCapacity) == nullptr) return 0;
    size_t cwd_length = strlen(cwd.get());
    // Built only once it is known to fit, so a failure never leaves a cut path behind.
    if (cwd_length + 1 + length >= capacity) return 0;
    memcpy(output, cwd.get(), cwd_length);
    output[cwd_length] = '/';
    memcpy(output + cwd_length + 1, path, length + 1);
    return 1;
}

int quorvelind_exe_dir_path(const char *leaf, char *output, size_t capacity) {
    if (leaf == nullptr || output == nullptr || capacity == 0) return 0;
    output[0] = '\0';
    PathBuffer directory;
    if (!directory || !quorvelind::executable_directory(directory.get())) return 0;
    size_t directory_length = strlen(directory.get());
    size_t leaf_length = strlen(leaf);
    if (directory_length + leaf_length >= capacity) return 0;
    memcpy(output, directory.get(), directory_length);
    memcpy(output + directory_length, leaf, leaf_length + 1);
    return 1;
}

int quorvelind_anchor_to_exe_dir(void) {
    PathBuffer directory;
    if (!directory || !quorvelind::executable_directory(directory.get())) return 0;
    if (!quorvelind::probe_writable(directory.get())) {
        fprintf(stderr, "[Launcher] Executable directory is not writable: %s\n", directory.get());
        return 0;
    }
    if (chdir(directory.get()) != 0) {
        fprintf(stderr, "[Launcher] Could not use executable directory: %s\n", directory.get());
        return 0;
    }
    fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", directory.get());
    return 1;
}

}  // extern "C"
