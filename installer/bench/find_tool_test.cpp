// The benchmarks' tool search, as an ordinary user's PATH meets it: on fixture folders standing in for PATH
// and the system's sbin folders, and on this machine's own nginx.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_checks.h"
#include "support/temp_dir.h"

namespace {

using builder::testing::TempDir;

// Debian's PATH for a user who is not root: no sbin folder in it.
constexpr const char *kOrdinaryUsersPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";

TEST(FindTool, ToolMissingFromPathIsFoundInTheSystemFolders) {
    struct Case {
        const char *what;
        std::vector<std::string> executables;  // files named `tool`, mode 0755
        std::vector<std::string> others;       // a file of mode 0644, or a folder where the name ends in '/'
        bool pathSet;
        const char *found;  // relative to the fixture; "" when nowhere
    };
    const Case cases[] = {
        {"only in a system folder", {"sbin/tool"}, {}, true, "sbin/tool"},
        {"in a later system folder", {"usr-sbin/tool"}, {}, true, "usr-sbin/tool"},
        {"PATH unset", {"sbin/tool"}, {}, false, "sbin/tool"},
        {"on PATH and in a system folder: PATH wins", {"bin/tool", "sbin/tool"}, {}, true, "bin/tool"},
        {"on PATH without execute permission", {"sbin/tool"}, {"bin/tool"}, true, "sbin/tool"},
        {"a folder on PATH named like it", {"sbin/tool"}, {"bin/tool/"}, true, "sbin/tool"},
        {"nowhere", {}, {"bin/other"}, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fixture;
        builder::testing::makeDirs(fixture / "bin");
        for (const std::string &file : c.executables) builder::testing::writeFile(fixture / file, "", 0755);
        for (const std::string &other : c.others) {
            if (other.back() == '/')
                builder::testing::makeDirs(fixture / other);
            else
                builder::testing::writeFile(fixture / other, "", 0644);
        }
        const std::string path = fixture / "missing:" + fixture / "bin";
        const std::string systemFolders = fixture / "sbin:" + fixture / "usr-sbin";
        const std::string found =
            bench::findTool("tool", c.pathSet ? path.c_str() : nullptr, systemFolders.c_str());
        EXPECT_EQ(found, *c.found == '\0' ? "" : fixture / c.found);
    }
}

TEST(FindTool, InstalledNginxIsFoundWithAnOrdinaryUsersPath) {
    bool installed = false;
    for (const char *nginx : {"/usr/local/sbin/nginx", "/usr/sbin/nginx", "/sbin/nginx"})
        installed = installed || access(nginx, X_OK) == 0;
    if (!installed) GTEST_SKIP() << "nginx is not installed in /usr/local/sbin, /usr/sbin or /sbin";
    EXPECT_NE(bench::findTool("nginx", kOrdinaryUsersPath), "");
}

}  // namespace
