// The Builder's and the game's icon sets.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace appicons {

// One embedded icon set, named "builder" or "game".
class Icon {
  public:
    explicit Icon(std::string name) : name_(std::move(name)) {}

    // The bytes of "assets/<name>/<size>.png". Only the embedded sizes exist; any other size is a
    // programming error and stops the program.
    std::span<const std::uint8_t> PNG(int size) const;

    // Any file of the set by name ("icon.ico", "icon.icns", "256.png"); empty when absent.
    std::span<const std::uint8_t> file(const std::string &fileName) const;

  private:
    std::string name_;
};

}  // namespace appicons
