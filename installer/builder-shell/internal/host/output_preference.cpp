/*
 * Reads and writes the game-folder preference, game-output.json in the workspace. Saving stores
 * the folder relative to the physical folder holding the Builder artifact when it lies below it,
 * and absolute otherwise. An lstat check comes before the file is replaced. Reading parses the
 * JSON back through StoredPreference and joins a relative entry to the artifact's folder.
 */
#include "builder-shell/internal/host/output_preference.h"

#include <sys/stat.h>

#include "internal/buildworkspace/physical.h"
#include "internal/common/files.h"
#include "internal/common/json.h"
#include "internal/common/pathtext.h"
#include "internal/common/utf8.h"

namespace builder::host {

namespace {

// Prefix of the temporary file that replaceFile writes before the replacement.
constexpr std::string_view kTempPrefix = ".game-output-";

std::string preferencePath(std::string_view workspace) {
    return joinPath({workspace, kOutputPreferenceName});
}

struct StoredPreference {
    int64_t schema = 0;
    std::string path;
    bool relativeToBuilder = false;
    bool createOnNextLaunch = false;
};

Status decodePreference(const json::Value &value, StoredPreference &out) {
    return json::Fields("outputPreference")
        .add("schema", out.schema)
        .add("path", out.path)
        .add("relativeToBuilder", out.relativeToBuilder)
        .add("createOnNextLaunch", out.createOnNextLaunch)
        .decode(value, json::Mode::Lenient);
}

}  // namespace

std::string formatOutputPreference(std::string_view path, bool relativeToBuilder, bool createOnNextLaunch) {
    json::Value value = json::Value::object();
    value["schema"] = 1;
    value["path"] = std::string(path);
    value["relativeToBuilder"] = relativeToBuilder;
    // Omitted when false, so the file carries the mark only while the folder still has to be
    // created.
    if (createOnNextLaunch) value["createOnNextLaunch"] = true;
    return json::indented(value, 2);
}

Result<std::optional<OutputPreference>> readOutputPreference(std::string_view artifact,
                                                             std::string_view workspace) {
    const std::string path = preferencePath(workspace);
    Result<std::string> text =
        files::readSmallFile(path, kOutputPreferenceLimit, Error{"invalid game-folder preference"});
    if (!text) {
        // A missing file only means nothing was saved yet. Any other read failure is returned.
        if (files::isNotExist(text.error())) return std::optional<OutputPreference>();
        return text.error();
    }

    Result<json::Value> value = json::parse(text.value(), path);
    if (!value) return value.error();
    StoredPreference stored;
    Status decoded = decodePreference(value.value(), stored);
    if (!decoded) return decoded.error();
    // Only schema 1 is understood; any other value is refused.
    if (stored.schema != 1) return Error{"unsupported game-folder preference"};

    if (stored.relativeToBuilder) {
        // A relative entry must stay below the artifact's folder. Joined to it, "KelvarondRecomp"
        // stored for /opt/b/Builder becomes /opt/b/KelvarondRecomp.
        if (!isLocalPath(stored.path)) return Error{"invalid relative game-folder preference"};
        stored.path = joinPath({dirName(artifact), stored.path});
    } else if (!isAbsolute(stored.path)) {
        return Error{"invalid absolute game-folder preference"};
    }
    return std::optional<OutputPreference>(
        OutputPreference{std::move(stored.path), stored.createOnNextLaunch});
}

Status saveOutputPreference(std::string_view artifact, std::string_view workspace, std::string_view folder,
                            bool createOnNextLaunch) {
    // Written as JSON text, its bytes would come back as other characters: the next launch would propose
    // a folder that was never chosen.
    if (!isValidUtf8(folder)) return Error{std::string(kUnsavableFolder)};
    Result<std::string> base = buildworkspace::Physical(dirName(artifact));
    if (!base) return base.error();

    std::string stored(folder);
    bool relative = false;
    // Relative only when relPath succeeds and its result is a local path: with base /opt/b,
    // /opt/b/game is stored as "game". Otherwise the folder keeps its absolute text.
    if (std::optional<std::string> fromBase = relPath(base.value(), folder);
        fromBase && isLocalPath(*fromBase)) {
        stored = *fromBase;
        relative = true;
    }
    const std::string text = formatOutputPreference(stored, relative, createOnNextLaunch);

    const std::string target = preferencePath(workspace);
    // lstat rather than stat, so a symbolic link or a directory at the target is refused, not
    // followed. A missing file is accepted.
    Result<struct stat> existing = files::lstatPath(target);
    if (existing) {
        if (!S_ISREG(existing->st_mode)) return Error{"game-folder preference must be a regular file"};
    } else if (!files::isNotExist(existing.error())) {
        return existing.error();
    }

    files::ReplaceOptions options;
    options.tempPrefix = std::string(kTempPrefix);
    // The new text is flushed to disk before it replaces the old file.
    options.syncToDisk = true;
    return files::replaceFile(target, text, options);
}

}  // namespace builder::host
