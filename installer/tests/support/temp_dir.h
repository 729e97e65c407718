// A real temporary folder for a test, removed with everything in it when the test ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace builder::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Physical path of the folder (links in the system's temporary folder already resolved).
    const std::string &path() const { return path_; }
    std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

  private:
    std::string path_;
};

// Writes `content` to `path`, creating missing folders; mode applied exactly.
void writeFile(const std::string &path, std::string_view content, mode_t mode = 0644);
std::string readFile(const std::string &path);
void makeDirs(const std::string &path);
void makeSymlink(const std::string &target, const std::string &link);
void makeFifo(const std::string &path);
bool exists(const std::string &path);
mode_t modeOf(const std::string &path);  // permission bits, link not followed
// Sets the modification time to the nanosecond (access time too), link not followed.
void setMtime(const std::string &path, long long seconds, long nanoseconds);
struct TimeStamp {
    long long seconds;
    long nanoseconds;
};
TimeStamp mtimeOf(const std::string &path);

// Names in a folder, sorted; "." and ".." left out.
std::vector<std::string> entriesOf(const std::string &folder);

// Changes into a folder for the life of the object.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::string &path);
    ~ScopedCwd();

  private:
    std::string previous_;
};

}  // namespace builder::testing
