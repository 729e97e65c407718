// A real payload folder on disk with a manifest that lists its files with their true sizes and digests.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace builder::testing {

class PayloadFixture {
  public:
    // Starts with the five required entries, each holding a little text.
    explicit PayloadFixture(std::string folder);

    const std::string &folder() const { return folder_; }
    std::string pathOf(std::string_view relative) const { return folder_ + "/" + std::string(relative); }

    // Adds (or replaces) a file and lists it.
    void add(const std::string &relative, std::string_view content);
    // Writes builder-payload.json listing every file; `trailer` is appended as is (white space changes the
    // input id without changing the content).
    std::string writeManifest(std::string_view trailer = "\n") const;
    // The digest the manifest lists for a file.
    std::string digestOf(const std::string &relative) const;

  private:
    std::string folder_;
    std::map<std::string, std::string> contents_;
};

}  // namespace builder::testing
