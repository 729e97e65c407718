/*
 * Tests OutputSelection directly, without HTTP. Initial can decide among a folder option, a saved
 * preference, and waiting for the player. Started re-saves or drops the create mark, Retry sends
 * the selection back to awaiting a choice, Wait can be cancelled, and DefaultOutputDirectory
 * places the default folder. When Initial has to wait, it runs on another thread while the test
 * polls snapshot() for the settled state. The test then cancels the Context, and Initial returns
 * "context canceled". Every selection uses the fixture's workspace, where the preference file
 * game-output.json lives.
 */
#include "builder-shell/internal/host/output_selection.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "builder-shell/internal/host/output_preference.h"
#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::exists;
using builder::testing::makeDirs;
using builder::testing::readFile;
using builder::testing::TempDir;
using builder::testing::writeFile;

// The exact warning shown when a saved folder fails the checks.
constexpr const char *kSavedFolderWarning =
    "The saved game folder is missing or no longer recognized. Review a destination before continuing.";

// The selection once Initial has looked at the saved preference. Initial sets the candidate and the
// warning together under the selection's lock, and every case here ends with one of them set, so the first
// snapshot with either is the settled one (the thread running Initial may start late on a busy machine).
OutputSelection::Snapshot settledSnapshot(OutputSelection &selection) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    OutputSelection::Snapshot state = selection.snapshot();
    // The poll runs every 5 ms for up to 10 s. On timeout the last snapshot is returned, and the
    // caller's expectations then fail.
    while (state.candidate.empty() && state.warning.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state = selection.snapshot();
    }
    return state;
}

class OutputSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(artifact, "artifact");
        makeDirs(workspace);
        makeDirs(root / "payload");
    }

    // An empty argument means the fixture's artifact. Other paths let a test place the Builder
    // somewhere without a usable default.
    std::shared_ptr<OutputSelection> make(std::string artifactPath = {}) {
        return NewOutputSelection(artifactPath.empty() ? artifact : artifactPath, workspace,
                                  {root / "payload", ""});
    }

    std::string preference() const { return workspace + "/game-output.json"; }

    TempDir root;
    std::string artifact = root / "apps/Builder.AppImage";
    std::string workspace = root / "workspace";
    Context context;
};

TEST_F(OutputSelectionTest, FolderOptionIsUsedAtOnceAndNeverSaved) {
    // An unrelated file in K must not stop an explicitly given folder from being used.
    writeFile(root / "games/K/readme.txt", "unrelated");
    builder::testing::makeSymlink(root / "games", root / "games-link");
    auto selection = make();
    Result<std::string> folder = selection->Initial(context, root / "games-link/K");
    ASSERT_TRUE(folder) << folder.error().message;
    // The option is given through a symlink, but the result is the resolved physical path.
    EXPECT_EQ(folder.value(), root / "games/K");
    EXPECT_FALSE(selection->NeedsChoice());
    EXPECT_TRUE(selection->Started());
    // Started succeeds without writing any preference for a folder option.
    EXPECT_FALSE(exists(preference()));
}

TEST_F(OutputSelectionTest, RelativeFolderOptionIsTakenFromTheWorkingFolder) {
    // The working directory becomes the root for this test. A relative option resolves against it,
    // even when the folder does not exist yet.
    builder::testing::ScopedCwd cwd(root.path());
    auto selection = make();
    Result<std::string> folder = selection->Initial(context, "games/new");
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder.value(), root / "games/new");
}

TEST_F(OutputSelectionTest, RefusedFolderOptionFailsTheStart) {
    auto selection = make();
    Result<std::string> folder = selection->Initial(context, workspace);
    ASSERT_FALSE(folder);
    // rfind(..., 0) == 0 checks that the message starts with this text.
    EXPECT_EQ(folder.error().message.rfind("game folder must be separate from the Builder", 0), 0u);
}

TEST_F(OutputSelectionTest, SavedGameInstallationIsUsedAtOnceAndSavedAgainAfterTheStart) {
    writeFile(root / "games/K/.kelvarond-seed.json", "{}");
    // The unknown member "x" does not stop the preference from being read.
    writeFile(preference(),
              R"({"schema":1,"path":")" + root / "games/K" + R"(","relativeToBuilder":false,"x":1})");
    auto selection = make();
    Result<std::string> folder = selection->Initial(context, "");
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder.value(), root / "games/K");
    EXPECT_FALSE(selection->NeedsChoice());
    ASSERT_TRUE(selection->Started());
    // Started rewrites the file in its indented form, which drops "x".
    EXPECT_EQ(readFile(preference()), "{\n  \"schema\": 1,\n  \"path\": \"" + root / "games/K" +
                                          "\",\n  \"relativeToBuilder\": false\n}");
}

TEST_F(OutputSelectionTest, SavedNewFolderWithTheCreateMarkIsUsedWhileMissingOrEmpty) {
    // The first pass has the marked folder missing. The second has it created empty. Both are
    // accepted.
    for (bool createIt : {false, true}) {
        if (createIt) makeDirs(root / "apps/KelvarondRecomp");
        ASSERT_TRUE(saveOutputPreference(artifact, workspace, root / "apps/KelvarondRecomp", true));
        auto selection = make();
        Result<std::string> folder = selection->Initial(context, "");
        ASSERT_TRUE(folder) << folder.error().message;
        EXPECT_EQ(folder.value(), root / "apps/KelvarondRecomp");
        // After the start the mark is gone: the folder now holds the game.
        ASSERT_TRUE(selection->Started());
        EXPECT_EQ(readFile(preference()).find("createOnNextLaunch"), std::string::npos);
    }
}

TEST_F(OutputSelectionTest, SavedFolderThatNoLongerQualifiesIsProposedWithAWarning) {
    struct Case {
        const char *name;
        bool mark;
        bool unrelatedFile;
    };
    // All three cases fail the checks: a mark on a folder that is not empty, an unmarked empty
    // folder, and an unmarked folder holding only an unrelated file. Each case uses its own
    // TempDir.
    for (const Case &c : {Case{"marked but not empty", true, true}, Case{"unmarked and empty", false, false},
                          Case{"unmarked with a file", false, true}}) {
        SCOPED_TRACE(c.name);
        TempDir games;
        const std::string folder = games / "K";
        makeDirs(folder);
        if (c.unrelatedFile) writeFile(folder + "/notes.txt", "x");
        ASSERT_TRUE(saveOutputPreference(artifact, workspace, folder, c.mark));

        Context waiting;
        auto selection = make();
        auto initial = std::async(std::launch::async, [&] { return selection->Initial(waiting, ""); });
        // Initial waits for the player; the page can see why meanwhile.
        const OutputSelection::Snapshot state = settledSnapshot(*selection);
        // Initial must still be blocked after the snapshot has settled.
        ASSERT_EQ(initial.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(state.candidate, folder);
        EXPECT_EQ(state.warning, kSavedFolderWarning);
        EXPECT_TRUE(selection->NeedsChoice());
        waiting.cancel();
        Result<std::string> result = initial.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "context canceled");
    }
}

TEST_F(OutputSelectionTest, WarningsAndProposalWhenNoSavedFolderQualifies) {
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string artifact;
        std::string candidate;
        std::string warning;
    };
    // Without a preference, the default beside the artifact is proposed with no warning. A
    // preference reached through a symlink cannot be read. A relative artifact path, or one under
    // AppTranslocation, leaves no default, so the candidate is empty.
    const Case cases[] = {
        {"no preference", [] {}, artifact, root / "apps/KelvarondRecomp", ""},
        {"preference is a link",
         [&] {
             writeFile(root / "real.json", "{}");
             builder::testing::makeSymlink(root / "real.json", preference());
         },
         artifact, root / "apps/KelvarondRecomp",
         "The saved game-folder preference could not be read. Choose a destination again. invalid "
         "game-folder "
         "preference"},
        {"no default folder", [] {}, "Builder.AppImage", "",
         "Choose a writable game folder. The Builder's current location cannot be used as the default."},
        {"translocated", [] {}, "/private/var/AppTranslocation/X/d/Builder.app", "",
         "Choose a writable game folder. The Builder's current location cannot be used as the default."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the preference left by an earlier case. A missing file is fine.
        unlink(preference().c_str());
        c.prepare();
        Context waiting;
        auto selection = make(c.artifact);
        auto initial = std::async(std::launch::async, [&] { return selection->Initial(waiting, ""); });
        const OutputSelection::Snapshot state = settledSnapshot(*selection);
        ASSERT_EQ(initial.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(state.candidate, c.candidate);
        EXPECT_EQ(state.warning, c.warning);
        waiting.cancel();
        EXPECT_FALSE(initial.get());
    }
}

TEST_F(OutputSelectionTest, RetryAwaitsAChoiceAgainWithTheFailureAsWarning) {
    auto selection = make();
    ASSERT_TRUE(selection->Initial(context, root / "games/K"));
    // Retry clears current, keeps the failed folder as candidate, and appends the failure's
    // message to a fixed warning.
    selection->Retry(Error{"Builder stopped during startup; see /w/logs/builder-1.log"});
    const OutputSelection::Snapshot state = selection->snapshot();
    EXPECT_TRUE(selection->NeedsChoice());
    EXPECT_EQ(state.current, "");
    EXPECT_EQ(state.candidate, root / "games/K");
    EXPECT_EQ(
        state.warning,
        "Could not open the game folder. Choose another destination or correct the problem and try again. "
        "Builder stopped during startup; see /w/logs/builder-1.log");
}

TEST_F(OutputSelectionTest, WaitEndsWithTheCancellation) {
    auto selection = make();
    // A new selection has no choice, so Wait blocks until the cancellation.
    auto waiter = std::async(std::launch::async, [&] { return selection->Wait(context); });
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    context.cancel();
    Result<std::string> result = waiter.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "context canceled");
}

TEST(DefaultOutputDirectoryTest, IsBesideTheArtifactWhenItCanBe) {
    // The default is KelvarondRecomp in the artifact's folder, with "." segments removed. Empty or
    // relative artifact paths are refused, and so is any path containing AppTranslocation.
    EXPECT_EQ(DefaultOutputDirectory("/home/p/Builder.AppImage").value(), "/home/p/KelvarondRecomp");
    EXPECT_EQ(DefaultOutputDirectory("/opt/B/./Builder").value(), "/opt/B/KelvarondRecomp");
    EXPECT_EQ(DefaultOutputDirectory("Builder.AppImage").error().message,
              "Builder artifact must be absolute");
    EXPECT_EQ(DefaultOutputDirectory("").error().message, "Builder artifact must be absolute");
    EXPECT_EQ(DefaultOutputDirectory("/private/var/folders/x/AppTranslocation/1/d/B.app").error().message,
              "macOS is running a translocated copy of the Builder; move the app with Finder to your desired "
              "writable folder and relaunch, or choose --output-dir");
}

}  // namespace
}  // namespace builder::host
