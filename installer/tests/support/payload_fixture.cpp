/*
 * Builds a payload folder on disk and its manifest from one in-memory map of relative path to
 * content. The constructor seeds the required Linux files, add writes each file and records its
 * text, and writeManifest lists every recorded file with a digest and size computed from that same
 * text. The map is ordered, so the manifest lists files sorted by path.
 */
#include "support/payload_fixture.h"

#include "builder-shell/internal/host/manifest.h"
#include "internal/common/json.h"
#include "internal/common/sha256.h"
#include "support/temp_dir.h"

namespace builder::testing {

PayloadFixture::PayloadFixture(std::string folder) : folder_(std::move(folder)) {
    for (const std::string &path : host::requiredFiles("linux")) add(path, "content of " + path + "\n");
}

void PayloadFixture::add(const std::string &relative, std::string_view content) {
    contents_[relative] = std::string(content);
    writeFile(pathOf(relative), content, 0644);
}

// Throws std::out_of_range for a path that was never added, since it uses at.
std::string PayloadFixture::digestOf(const std::string &relative) const {
    return toHex(sha256Of(contents_.at(relative)));
}

std::string PayloadFixture::writeManifest(std::string_view trailer) const {
    json::Value files = json::Value::array();
    for (const auto &[path, content] : contents_) {
        json::Value entry = json::Value::object();
        entry["path"] = path;
        entry["sha256"] = toHex(sha256Of(content));
        entry["size"] = static_cast<int64_t>(content.size());
        entry["mode"] = 0644;
        files.push_back(std::move(entry));
    }
    json::Value manifest = json::Value::object();
    manifest["schema"] = 1;
    manifest["os"] = "linux";
    manifest["arch"] = "amd64";
    manifest["files"] = std::move(files);
    std::string text = json::indented(manifest, 2) + std::string(trailer);
    writeFile(pathOf(host::kManifestName), text, 0644);
    return text;
}

}  // namespace builder::testing
