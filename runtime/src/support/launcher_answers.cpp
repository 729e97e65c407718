// Where a ROM path comes from besides the command line: the remembered path in rom.cfg and the desktop
// file pickers. Both answer with the first line of some text, which counts only when it fits whole.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvelind/game/bootstrap.h"
#include "support/launcher_internal.h"

namespace quorvelind {

namespace {

// Reads the first line of `file` into `output` without its trailing carriage returns. A line that does not
// fit in capacity - 1 bytes, holds a NUL byte or was cut by a read error is no answer: a shortened path
// could name another file, which would then be checked, accepted and remembered.
bool read_first_line(FILE *file, char *output, size_t capacity) {
    size_t length = 0;
    size_t held_returns = 0;  // carriage returns count only when more of the line follows them
    int c;
    bool whole = true;
    while (whole && (c = getc(file)) != EOF && c != '\n') {
        if (c == '\r') {
            ++held_returns;
            continue;
        }
        if (c == '\0' || length + held_returns + 1 >= capacity) {
            whole = false;
            break;
        }
        for (; held_returns > 0; --held_returns) output[length++] = '\r';
        output[length++] = (char)c;
    }
    if (ferror(file)) whole = false;
    output[whole ? length : 0] = '\0';
    return whole && length > 0;
}

constexpr const char *kPickerCommands[] = {
    "command -v zenity >/dev/null 2>&1 && zenity --file-selection --title='Select SNES ROM' "
    "--file-filter='SNES ROMs | *.sfc *.smc *.SFC *.SMC' 2>/dev/null",
    "command -v kdialog >/dev/null 2>&1 && kdialog --getopenfilename / '*.sfc *.smc *.SFC *.SMC|SNES ROMs' "
    "2>/dev/null",
};

// Runs one fixed picker command line; nothing from outside ever reaches the shell. The answer counts only
// when the picker exited with status 0 after printing a non-empty first line.
bool command_picker(const char *command, char *output, size_t capacity) {
    output[0] = '\0';
    FILE *picker = popen(command, "re");
    if (picker == nullptr) return false;
    bool answered = read_first_line(picker, output, capacity);
    // Whatever else it prints is read to the end: closing the pipe early would let a picker that is still
    // writing die of a broken pipe, and its answer would count or not depending on timing.
    char discard[4096];
    while (fread(discard, 1, sizeof discard, picker) > 0) {
    }
    int status = pclose(picker);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) answered = false;
    if (!answered) output[0] = '\0';
    return answered;
}

bool write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= (size_t)written;
    }
    return true;
}

// A temporary beside the cache file (`name` in `folder`), created exclusively under a name no other writer
// uses.
int create_temporary(int folder, const char *name, char *temporary) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        int written = snprintf(temporary, kPathCapacity, "%s.%ld.%u.tmp", name, (long)getpid(), attempt);
        if (written < 0 || (size_t)written >= kPathCapacity) return -1;
        int fd = openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The folder that holds the cache file, opened as a handle for the calls relative to it; -1 when it
// cannot be opened. `name` receives the cache file's name within it.
int open_cache_folder(const char *cache_path, const char **name) {
    const char *slash = strrchr(cache_path, '/');
    if (slash == nullptr) {
        *name = cache_path;
        return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    *name = slash + 1;
    PathBuffer folder;
    if (!folder) return -1;
    const size_t length = (size_t)(slash - cache_path) + 1;  // the separator stays: "/" names the root
    memcpy(folder.get(), cache_path, length);
    folder.get()[length] = '\0';
    return open(folder.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void cache_file_path(char *path) {
    if (!quorvelind_exe_dir_path("rom.cfg", path, kPathCapacity)) memcpy(path, "rom.cfg", sizeof "rom.cfg");
}

bool read_cached_rom(const char *cache_path, char *output, size_t capacity) {
    output[0] = '\0';
    FILE *file = fopen(cache_path, "rbe");
    if (file == nullptr) return false;
    bool named = read_first_line(file, output, capacity);
    fclose(file);
    return named;
}

// The new text goes into a temporary that is renamed over the old file, so a reader never sees a half
// written path and a link planted as rom.cfg is replaced rather than followed. Both are named relative
// to the folder: a cache path that only just fits the path limit leaves no room for a longer name
// beside it.
void cache_rom(const char *cache_path, const char *rom_path) {
    PathBuffer temporary;
    if (!temporary) return;
    const char *name;
    int folder = open_cache_folder(cache_path, &name);
    if (folder < 0) return;
    int fd = create_temporary(folder, name, temporary.get());
    if (fd >= 0) {
        size_t length = strlen(rom_path);
        bool written = write_all(fd, rom_path, length) && (length == 0 || write_all(fd, "\n", 1));
        bool closed = close(fd) == 0;
        if (!written || !closed || renameat(folder, temporary.get(), folder, name) != 0)
            unlinkat(folder, temporary.get(), 0);
    }
    close(folder);
}

bool pick_rom(char *output, size_t capacity) {
    for (const char *command : kPickerCommands)
        if (command_picker(command, output, capacity)) return true;
    return false;
}

}  // namespace quorvelind
