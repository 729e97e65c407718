/*
 * Tests the game-folder preference kept in the workspace as game-output.json.
 * formatOutputPreference must produce exact text, saveOutputPreference must choose between a path
 * relative to the artifact's folder and an absolute one, and readOutputPreference must apply its
 * checks. A fixture lays out an artifact file and a workspace in a fresh TempDir. Saves are
 * checked through the raw file, its mode and the list of workspace names. Reads are checked
 * through the returned folder and createOnNextLaunch flag, or through the error text.
 */
#include "builder-shell/internal/host/output_preference.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::makeDirs;
using builder::testing::makeSymlink;
using builder::testing::readFile;
using builder::testing::TempDir;
using builder::testing::writeFile;

// SetUp gives each test an existing artifact and an existing workspace. The preference file itself
// is made only by the tests.
class OutputPreferenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(artifact, "artifact");
        makeDirs(workspace);
    }

    std::string file() const { return workspace + "/game-output.json"; }

    // Every name in the workspace, so a test can tell that no temporary file remains.
    std::vector<std::string> workspaceNames() const {
        std::vector<std::string> names;
        DIR *dir = opendir(workspace.c_str());
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        // Sorting makes the comparison independent of the order readdir returns names in.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every read uses the fixture's artifact and workspace, so a test can change only the file.
    Result<std::optional<OutputPreference>> read() { return readOutputPreference(artifact, workspace); }

    // Folds a result into one string: "read" for any success, including a missing file, otherwise
    // the error message.
    std::string readFailure() {
        auto result = read();
        return result ? std::string("read") : result.error().message;
    }

    // root is declared before artifact and workspace because their initializers use it, and
    // members are initialized in declaration order.
    TempDir root;
    std::string artifact = root / "apps/Builder.AppImage";
    std::string workspace = root / "workspace";
};

TEST(OutputPreferenceFormatTest, WritesTheExactLayout) {
    EXPECT_EQ(formatOutputPreference("KelvarondRecomp", true, true),
              "{\n  \"schema\": 1,\n  \"path\": \"KelvarondRecomp\",\n  \"relativeToBuilder\": true,\n"
              "  \"createOnNextLaunch\": true\n}");
    EXPECT_EQ(formatOutputPreference("/games/K", false, false),
              "{\n  \"schema\": 1,\n  \"path\": \"/games/K\",\n  \"relativeToBuilder\": false\n}");
    EXPECT_EQ(formatOutputPreference("/a \"b\"\\c\n\x01", false, false),
              "{\n  \"schema\": 1,\n  \"path\": \"/a \\\"b\\\"\\\\c\\n\\u0001\",\n  \"relativeToBuilder\": "
              "false\n}");
}

TEST_F(OutputPreferenceTest, FolderBesideTheBuilderIsSavedRelativeAndReadBack) {
    // The folder lies in root/apps, the artifact's folder, so only its name is stored, with
    // relativeToBuilder true. Reading turns that back into the full path.
    ASSERT_TRUE(saveOutputPreference(artifact, workspace, root / "apps/KelvarondRecomp", true));
    EXPECT_EQ(readFile(file()),
              "{\n  \"schema\": 1,\n  \"path\": \"KelvarondRecomp\",\n  \"relativeToBuilder\": true,\n"
              "  \"createOnNextLaunch\": true\n}");
    // The file gets mode 0600, and afterwards the workspace holds only this file, so no temporary
    // file from the write is left.
    EXPECT_EQ(builder::testing::modeOf(file()), 0600u);
    EXPECT_EQ(workspaceNames(), std::vector<std::string>{"game-output.json"});

    auto result = read();
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->folder, root / "apps/KelvarondRecomp");
    EXPECT_TRUE((*result)->createOnNextLaunch);
}

TEST_F(OutputPreferenceTest, FolderElsewhereIsSavedAbsoluteAndReplacesTheEarlierFile) {
    ASSERT_TRUE(saveOutputPreference(artifact, workspace, root / "apps/KelvarondRecomp", true));
    // The second save replaces the first file. With createOnNextLaunch false the key is left out,
    // and reading reports false.
    ASSERT_TRUE(saveOutputPreference(artifact, workspace, root / "games/K", false));
    EXPECT_EQ(readFile(file()), "{\n  \"schema\": 1,\n  \"path\": \"" + root / "games/K" +
                                    "\",\n  \"relativeToBuilder\": false\n}");
    EXPECT_EQ(workspaceNames(), std::vector<std::string>{"game-output.json"});
    auto result = read();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->folder, root / "games/K");
    EXPECT_FALSE((*result)->createOnNextLaunch);
}

// The base is the physical form of the artifact's folder: a folder reached through the real path of a linked
// artifact folder is still beside the Builder.
TEST_F(OutputPreferenceTest, RelativeStorageComparesWithThePhysicalArtifactFolder) {
    // Saving through apps-link still yields "sub/Game": the artifact's folder is resolved to
    // root/apps before the target is compared with it.
    makeSymlink(root / "apps", root / "apps-link");
    ASSERT_TRUE(
        saveOutputPreference(root / "apps-link/Builder.AppImage", workspace, root / "apps/sub/Game", false));
    EXPECT_EQ(readFile(file()),
              "{\n  \"schema\": 1,\n  \"path\": \"sub/Game\",\n  \"relativeToBuilder\": true\n}");
}

// A folder in the file's place, and then a link to another file, are both refused with the same
// message. The link's target keeps its content and nothing new appears in the workspace.
TEST_F(OutputPreferenceTest, SomethingOtherThanAFileInThePreferencesPlaceIsNeverReplaced) {
    makeDirs(file());
    Status saved = saveOutputPreference(artifact, workspace, root / "games/K", false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "game-folder preference must be a regular file");
    EXPECT_EQ(workspaceNames(), std::vector<std::string>{"game-output.json"});

    rmdir(file().c_str());
    writeFile(root / "elsewhere.json", "keep");
    makeSymlink(root / "elsewhere.json", file());
    saved = saveOutputPreference(artifact, workspace, root / "games/K", false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "game-folder preference must be a regular file");
    EXPECT_EQ(readFile(root / "elsewhere.json"), "keep");
    EXPECT_EQ(workspaceNames(), std::vector<std::string>{"game-output.json"});
}

TEST_F(OutputPreferenceTest, MissingFileIsNoPreference) {
    auto result = read();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->has_value());
}

// 16384 bytes is the largest file accepted. The JSON padded with spaces to exactly that size is
// read, while one more byte gives the generic invalid message.
TEST_F(OutputPreferenceTest, FileOfTheSizeLimitIsReadAndOneByteMoreIsRefused) {
    std::string text = "{\"schema\":1,\"path\":\"/games/K\"}";
    text.resize(16384, ' ');
    writeFile(file(), text);
    auto result = read();
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->folder, "/games/K");

    writeFile(file(), text + " ");
    EXPECT_EQ(readFailure(), "invalid game-folder preference");
}

// schema must be present and equal to 1. A relative path must be non-empty and not absolute, and
// it must not climb out with "..", even after an inner step. An absolute path is required when
// relativeToBuilder is false or absent.
TEST_F(OutputPreferenceTest, UnusableFilesAreRefusedWithTheirReason) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"schema":2,"path":"/games/K"})", "unsupported game-folder preference"},
        {R"({"path":"/games/K"})", "unsupported game-folder preference"},
        {R"({"schema":1,"path":"../K","relativeToBuilder":true})", "invalid relative game-folder preference"},
        {R"({"schema":1,"path":"a/../../K","relativeToBuilder":true})",
         "invalid relative game-folder preference"},
        {R"({"schema":1,"path":"/games/K","relativeToBuilder":true})",
         "invalid relative game-folder preference"},
        {R"({"schema":1,"path":"","relativeToBuilder":true})", "invalid relative game-folder preference"},
        {R"({"schema":1,"path":"games/K"})", "invalid absolute game-folder preference"},
        {R"({"schema":1,"path":"games/K","relativeToBuilder":false})",
         "invalid absolute game-folder preference"},
    };
    for (const auto &[text, expected] : cases) {
        writeFile(file(), text);
        EXPECT_EQ(readFailure(), expected) << text;
    }
    // 8000 opening brackets exceed the JSON reader's nesting limit, and its error names the file.
    writeFile(file(), std::string(8000, '[') + std::string(8000, ']'));
    EXPECT_EQ(readFailure(), "json: nesting deeper than 1000 levels in " + file());
}

// Key names match in any letter case, unknown keys are ignored, and "a/./b" becomes a/b under the
// artifact's folder. A string schema, truncated JSON, an array and an empty file each fail with
// some non-empty message.
TEST_F(OutputPreferenceTest, DecodingIsLenientAboutNamesButNotAboutTypes) {
    writeFile(
        file(),
        R"({"SCHEMA":1,"Path":"a/./b","relativetobuilder":true,"other":[1],"CreateOnNextLaunch":true})");
    auto result = read();
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->folder, root / "apps/a/b");
    EXPECT_TRUE((*result)->createOnNextLaunch);

    for (const char *text : {R"({"schema":"1","path":"/g"})", R"({"schema":1,"path":"/g",)", "[]", ""}) {
        writeFile(file(), text);
        const std::string failure = readFailure();
        EXPECT_NE(failure, "read") << text;
        EXPECT_FALSE(failure.empty()) << text;
    }
}

// Reading, like saving, refuses a link or a folder in the file's place, even when the link points
// to a valid preference.
TEST_F(OutputPreferenceTest, LinksAndFoldersInThePreferencesPlaceAreInvalid) {
    writeFile(root / "real.json", R"({"schema":1,"path":"/games/K"})");
    makeSymlink(root / "real.json", file());
    EXPECT_EQ(readFailure(), "invalid game-folder preference");
    unlink(file().c_str());
    makeDirs(file());
    EXPECT_EQ(readFailure(), "invalid game-folder preference");
}

}  // namespace
}  // namespace builder::host
