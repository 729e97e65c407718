/*
 * Drives two entry points. PrepareCachedSession checks a payload against its manifest and skips
 * hashing files whose stamps match a receipt saved in the workspace. PrepareSession hashes every
 * file and never touches a receipt. SessionTest builds a payload, a workspace path and the receipt
 * path inside it, and records every progress line, so the "Verifying" announcement shows whether
 * any hashing ran. Tests change bytes while keeping size and time, swap files in mid-check, and
 * cancel, then check the result and that failures leave no workspace. ConfinementTest repeats a
 * link-escape check for each path-resolution strategy.
 */
#include "builder-shell/internal/host/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "internal/common/sha256.h"
#include "support/payload_fixture.h"
#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::PayloadFixture;
using builder::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Given once before the first file is hashed; its presence in messages is the tests' sign that
// hashing happened at all.
const std::string kVerifying = "Verifying bundled file contents\u2026";
// The progress line given when the receipt cannot be written; the session itself still succeeds.
const std::string kCouldNotSave = "Startup verification could not be saved; it will run again next time";
// The entry the tests tamper with while keeping its stamp, so only hashing can find the change.
const std::string kTampered = "utils/glostrine.ini";

class SessionTest : public ::testing::Test {
  protected:
    // The receipt lives inside the workspace. The manifest is written here, so manifestText holds
    // the exact bytes that expectedInputId hashes.
    SessionTest()
        : payload(dir / "payload"), workspace(dir / "ws"), receipt(dir / "ws/.builder-verification.json") {
        manifestText = payload.writeManifest();
    }

    // Messages are cleared first, so each assertion sees only the latest call's progress.
    // full=true makes the cached path ignore the receipt.
    Result<VerifiedPayload> packaged(bool full = false) {
        messages.clear();
        return PrepareCachedSession(context, payload.folder(), workspace, full, record());
    }
    Result<VerifiedPayload> development() {
        messages.clear();
        return PrepareSession(context, payload.folder(), workspace, record());
    }
    ProgressFunc record() {
        return [this](const std::string &m) { messages.push_back(m); };
    }

    // Same size, other bytes, modification time put back to the nanosecond: only hashing can tell.
    void tamperKeepingStamp(const std::string &relative) {
        const std::string path = payload.pathOf(relative);
        auto stamp = testing::mtimeOf(path);
        std::string content = testing::readFile(path);
        // Flipping the low bit of the first byte changes content but keeps the size.
        content[0] ^= 1;
        testing::writeFile(path, content, 0644);
        // Restoring the time to the nanosecond keeps the stamp equal to the one in the receipt, so
        // a stamp comparison treats the file as unchanged.
        testing::setMtime(path, stamp.seconds, stamp.nanoseconds);
    }

    // The input id is the hex SHA-256 of the manifest bytes as written, so any byte change, white
    // space included, gives a new id.
    std::string expectedInputId() const { return toHex(sha256Of(manifestText)); }

    TempDir dir;
    // Tests that need a clean payload per case reassign this, which moves every later helper call
    // to the fresh folder.
    PayloadFixture payload;
    std::string workspace;
    std::string receipt;
    std::string manifestText;
    Context context;
    std::vector<std::string> messages;
};

TEST_F(SessionTest, FirstPackagedLaunchHashesEverythingCreatesWorkspaceThenWritesReceipt) {
    auto id = packaged();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->inputId, expectedInputId());
    // The five manifest entries are counted at 0 before hashing is announced. No receipt exists
    // yet, so all of them are hashed.
    EXPECT_THAT(messages,
                ElementsAre("Checking bundled inputs: 0 / 5 files (no workspace copy)", kVerifying));
    EXPECT_EQ(testing::readFile(workspace + "/.builder-workspace"), "KelvarondRecompBuilder workspace v2\n");
    EXPECT_EQ(testing::modeOf(receipt), 0600u);

    payloadReceipt expected{1, id->inputId, StampTable{}};
    // The expected receipt is rebuilt from lstat of each required file, so the saved one must hold
    // exactly those files, stamped without following links.
    for (const std::string &path : requiredFiles("linux")) {
        struct stat st;
        ASSERT_EQ(lstat(payload.pathOf(path).c_str(), &st), 0);
        (*expected.files)[path] = StampFile(st);
    }
    EXPECT_EQ(testing::readFile(receipt), encodeReceipt(expected));
    // Only the marker and the receipt are left in the workspace; the save leaves no temporary
    // file.
    EXPECT_EQ(testing::entriesOf(workspace),
              (std::vector<std::string>{".builder-verification.json", ".builder-workspace"}));
}

TEST_F(SessionTest, UnchangedPayloadIsNotReadAgainAndReceiptIsNotRewritten) {
    ASSERT_TRUE(packaged());
    // Pinning the receipt's time lets the last check prove it was not rewritten.
    testing::setMtime(receipt, 1000, 5);
    tamperKeepingStamp(kTampered);  // would fail if any file were hashed
    auto id = packaged();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_THAT(messages, Not(Contains(kVerifying)));
    EXPECT_EQ(testing::mtimeOf(receipt).seconds, 1000);
}

TEST_F(SessionTest, OnlyTheFileWithANewStampIsHashedAndTheReceiptIsRewritten) {
    ASSERT_TRUE(packaged());
    tamperKeepingStamp(kTampered);
    // 1234 s and 567 ns give 1234 × 10^9 + 567 = 1234000000567. The tampered file keeps its stamp
    // and is skipped, so the session passes although its bytes differ.
    testing::setMtime(payload.pathOf("utils/defaults/config.ini"), 1234, 567);
    auto id = packaged();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_THAT(messages, Contains(kVerifying));
    auto stamps = readPayloadReceipt(receipt, id->inputId);
    ASSERT_TRUE(stamps);
    EXPECT_EQ(stamps->at("utils/defaults/config.ini").modified, 1234000000567LL);
}

TEST_F(SessionTest, FileDatedBeyondTheNanosecondRangeIsStampedAndRecognisedAgain) {
    // 2400-01-01: its time in nanoseconds does not fit 64 bits; the stamp wraps instead of overflowing.
    testing::setMtime(payload.pathOf("utils/glostrine.ini"), 13569465600LL, 5);
    auto id = packaged();
    ASSERT_TRUE(id) << id.error().message;
    auto stamps = readPayloadReceipt(receipt, id->inputId);
    ASSERT_TRUE(stamps);
    // 13569465600 × 10^9 + 5 = 13569465600000000005, which exceeds 2^63 − 1. Taken modulo 2^64 it
    // is 13569465600000000005 − 18446744073709551616 = −4877278473709551611.
    EXPECT_EQ(stamps->at("utils/glostrine.ini").modified, -4877278473709551611LL);
    testing::setMtime(receipt, 1000, 5);
    tamperKeepingStamp(kTampered);
    ASSERT_TRUE(packaged());
    // The wrapped stamp compares equal on the next launch, so the file is not hashed and the
    // receipt is not rewritten.
    EXPECT_THAT(messages, Not(Contains(kVerifying)));
    EXPECT_EQ(testing::mtimeOf(receipt).seconds, 1000);
}

TEST_F(SessionTest, FullVerificationAndDevelopmentRunsHashEveryFile) {
    ASSERT_TRUE(packaged());
    tamperKeepingStamp(kTampered);
    // With full=true the receipt is ignored and the tampered file is hashed; a development run
    // does the same.
    auto full = packaged(true);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "bundled checksum mismatch: " + kTampered);
    auto dev = development();
    ASSERT_FALSE(dev);
    EXPECT_EQ(dev.error().message, "bundled checksum mismatch: " + kTampered);
}

TEST_F(SessionTest, FullVerificationRewritesTheReceiptEvenWhenNothingChanged) {
    ASSERT_TRUE(packaged());
    testing::setMtime(receipt, 1000, 5);
    ASSERT_TRUE(packaged(true));
    EXPECT_THAT(messages, Contains(kVerifying));
    // A full run rewrites the receipt even when every stamp matches.
    EXPECT_NE(testing::mtimeOf(receipt).seconds, 1000);
}

TEST_F(SessionTest, DevelopmentRunNeitherReadsNorWritesAReceipt) {
    auto id = development();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->inputId, expectedInputId());
    // A development run creates the workspace marker but no receipt.
    EXPECT_FALSE(testing::exists(receipt));
    EXPECT_TRUE(testing::exists(workspace + "/.builder-workspace"));
}

TEST_F(SessionTest, ManifestChangedOnlyInWhiteSpaceGivesANewInputIdAndReceipt) {
    auto first = packaged();
    ASSERT_TRUE(first);
    // Two extra line feeds change only white space. The id still changes, so the old receipt no
    // longer matches and everything is hashed again.
    manifestText = payload.writeManifest("\n\n");
    auto second = packaged();
    ASSERT_TRUE(second);
    EXPECT_NE(first->inputId, second->inputId);
    EXPECT_EQ(second->inputId, expectedInputId());
    EXPECT_THAT(messages, Contains(kVerifying));
    EXPECT_TRUE(readPayloadReceipt(receipt, second->inputId));
}

TEST_F(SessionTest, BrokenReceiptsAreIgnoredSilently) {
    ASSERT_TRUE(packaged());
    // The tampered file keeps its stamp, so only an accepted receipt lets the session pass. A
    // rejected receipt leads to full hashing and the mismatch.
    const std::string valid = testing::readFile(receipt);
    tamperKeepingStamp(kTampered);
    auto withReceipt = [&](auto setUp) {
        ::unlink(receipt.c_str());
        setUp();
        messages.clear();
        auto id = PrepareCachedSession(context, payload.folder(), workspace, false, record());
        // Collapses each attempt to "ok" or its error text for one-line comparisons.
        return id ? std::string("ok") : id.error().message;
    };
    const std::string detected = "bundled checksum mismatch: " + kTampered;
    EXPECT_EQ(withReceipt([&] { testing::writeFile(receipt, valid, 0600); }), "ok");
    EXPECT_EQ(withReceipt([&] {
                  testing::writeFile(dir / "elsewhere.json", valid, 0600);
                  // A receipt reached through a link is not read, even though the content it leads
                  // to is valid.
                  testing::makeSymlink(dir / "elsewhere.json", receipt);
              }),
              detected);
    EXPECT_EQ(withReceipt([&] { testing::writeFile(receipt, valid + "x", 0600); }), detected);
    std::string otherSchema = valid;
    // The replaced text "\"schema\":1" is exactly 10 characters long.
    otherSchema.replace(otherSchema.find("\"schema\":1"), 10, "\"schema\":2");
    EXPECT_EQ(withReceipt([&] { testing::writeFile(receipt, otherSchema, 0600); }), detected);
    std::string big = valid;
    big.resize(kReceiptLimit + 1, ' ');
    EXPECT_EQ(withReceipt([&] { testing::writeFile(receipt, big, 0600); }), detected);
    std::string deep = valid;
    deep.insert(deep.find("\"files\""),
                "\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + ",");
    EXPECT_EQ(withReceipt([&] { testing::writeFile(receipt, deep, 0600); }), detected);
    // messages is cleared on each attempt, so this covers the last one: a broken receipt brings no
    // could-not-save message.
    EXPECT_THAT(messages, Not(Contains(kCouldNotSave)));
}

TEST_F(SessionTest, EntryThatIsALinkFifoFolderOrOfAnotherSizeIsAnInvalidBundledFile) {
    const std::string entry = "utils/tools/glostrine";
    struct Case {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"link to the right file",
         [&] {
             testing::writeFile(payload.pathOf("copy"), testing::readFile(payload.pathOf(entry)));
             ::unlink(payload.pathOf(entry).c_str());
             // The link resolves from utils/tools to the copy at the payload root, which has
             // identical bytes, yet it is still refused: the entry must be the regular file
             // itself.
             testing::makeSymlink("../../copy", payload.pathOf(entry));
         }},
        {"fifo",
         [&] {
             ::unlink(payload.pathOf(entry).c_str());
             testing::makeFifo(payload.pathOf(entry));
         }},
        {"folder",
         [&] {
             ::unlink(payload.pathOf(entry).c_str());
             testing::makeDirs(payload.pathOf(entry));
         }},
        {"longer",
         [&] { testing::writeFile(payload.pathOf(entry), testing::readFile(payload.pathOf(entry)) + "x"); }},
    };
    // Each case starts from a fresh payload, so breakage from an earlier case does not carry over.
    for (const Case &c : cases) {
        TempDir other;
        PayloadFixture fresh(other / "payload");
        fresh.writeManifest();
        payload = fresh;
        c.make();
        auto id = development();
        ASSERT_FALSE(id) << c.what;
        EXPECT_EQ(id.error().message, "invalid bundled file: " + entry) << c.what;
        // The file check fails before any workspace is created.
        EXPECT_FALSE(testing::exists(workspace)) << c.what;
    }
}

TEST_F(SessionTest, SameSizeOtherContentIsAChecksumMismatchAndLeavesNoWorkspace) {
    std::string content = testing::readFile(payload.pathOf(kTampered));
    // The last byte is flipped and the size kept. The first launch has no receipt, so the file is
    // hashed and the change found.
    content.back() ^= 1;
    testing::writeFile(payload.pathOf(kTampered), content);
    auto id = packaged();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, "bundled checksum mismatch: " + kTampered);
    EXPECT_FALSE(testing::exists(workspace));
}

TEST_F(SessionTest, FileChangedOrSwappedForAFifoAfterItsLookUpIsReportedAsChanged) {
    // The first file to be hashed is the first entry in manifest order; the announcement comes right
    // after its look-up and right before it is opened.
    const std::string first = "utils/defaults/config.ini";
    for (int variant = 0; variant < 3; ++variant) {
        TempDir other;
        PayloadFixture fresh(other / "payload");
        fresh.writeManifest();
        payload = fresh;
        const std::string path = payload.pathOf(first);
        // This acts only on the announcement, which falls between the first file's look-up and its
        // opening. Each variant changes that file in the gap: appended data, a FIFO, or a link to
        // a sibling.
        auto swap = [&, variant](const std::string &message) {
            if (message != kVerifying) return;
            if (variant == 0) {
                testing::writeFile(path, testing::readFile(path) + "appended");
            } else if (variant == 1) {
                ::unlink(path.c_str());
                testing::makeFifo(path);  // must neither block nor be read
            } else {
                ::unlink(path.c_str());
                testing::makeSymlink("glostrine.ini", path);
            }
        };
        auto id = PrepareSession(context, payload.folder(), workspace, swap);
        ASSERT_FALSE(id) << variant;
        // All three variants are reported as a change made after the file was looked up.
        EXPECT_EQ(id.error().message, "bundled file changed during verification: " + first) << variant;
    }
}

TEST_F(SessionTest, ProgramSwappedForALinkWhileItIsHashedIsReportedAsChanged) {
    const std::string entry = "utils/tools/kelvarond-builder";
    // Large enough that hashing it takes a while; the swap comes as soon as its first block is read. A
    // swap that came only after the session ended proves nothing, and the attempt is repeated.
    for (int attempt = 0; attempt < 3; ++attempt) {
        TempDir other;
        PayloadFixture fresh(other / "payload");
        // 16 << 20 gives 16 MiB of a single repeated byte.
        fresh.add(entry, std::string(16 << 20, 'k'));
        // The link target is another listed file with different bytes, so following the link would
        // hash the wrong content.
        fresh.add("utils/tools/other-program", "#!/bin/sh\necho not verified\n");
        fresh.writeManifest();
        payload = fresh;
        const std::string path = payload.pathOf(entry);
        // IN_ACCESS fires when the session first reads the file, and the swapper thread waits on
        // that event.
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_ACCESS), 0);
        std::atomic<bool> swapped{false};
        std::thread swapper([&] {
            char events[4096];
            if (::read(watch, events, sizeof events) <= 0) return;
            // The link is made under a temporary name and renamed over the file, so the path
            // always exists and changes in one step.
            testing::makeSymlink("other-program", path + ".swap");
            ::rename((path + ".swap").c_str(), path.c_str());
            swapped = true;
        });
        auto id = development();
        // Read before join, so a swap that landed only after the session returned counts as late.
        const bool late = !swapped;
        swapper.join();
        ::close(watch);
        // A late swap with a successful session proves nothing, so the attempt repeats. A swap in
        // time must make the session fail.
        if (late && id) continue;
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message, "bundled file changed during verification: " + entry);
        return;
    }
    GTEST_SKIP() << "the swap never came while the file was hashed";
}

TEST_F(SessionTest, CancelledWhileHashingLeavesNoWorkspaceAndNoReceipt) {
    auto cancelOnAnnouncement = [this](const std::string &message) {
        // Cancels at the point where hashing would begin.
        if (message == kVerifying) context.cancel();
    };
    auto id = PrepareCachedSession(context, payload.folder(), workspace, false, cancelOnAnnouncement);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, "context canceled");
    // No workspace remains after the cancellation, so there is nowhere a receipt could have been
    // saved.
    EXPECT_FALSE(testing::exists(workspace));
}

TEST_F(SessionTest, AlreadyCancelledStartUpDoesNothing) {
    context.cancel();
    auto id = packaged();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, "context canceled");
    // No progress is given at all, not even the first count line.
    EXPECT_TRUE(messages.empty());
}

TEST_F(SessionTest, ProgressEveryTwoHundredFiftyEntries) {
    // The 595 added entries plus the fixture's five make 600.
    for (int i = 0; i < 595; ++i) payload.add("data/f" + std::to_string(i), std::to_string(i));
    payload.writeManifest();
    ASSERT_TRUE(development());
    // Counts come at 0, 250 and 500, with no line at 600, and the announcement follows the first
    // count.
    EXPECT_THAT(messages,
                ElementsAre("Checking bundled inputs: 0 / 600 files (no workspace copy)", kVerifying,
                            "Checking bundled inputs: 250 / 600 files (no workspace copy)",
                            "Checking bundled inputs: 500 / 600 files (no workspace copy)"));
}

TEST_F(SessionTest, WorkspaceAndPayloadMustBeSeparateBeforeTheManifestIsRead) {
    ::unlink(payload.pathOf("builder-payload.json").c_str());
    // A workspace inside the payload and a workspace that is the payload's parent are both
    // refused. A null progress callback is accepted.
    for (const std::string &ws : {payload.folder() + "/ws", dir.path()}) {
        auto id = PrepareCachedSession(context, payload.folder(), ws, false, nullptr);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message,
                  "bundled inputs, build workspace and game output must be separate directories");
    }
}

TEST_F(SessionTest, ReceiptThatCannotBeSavedOnlyCostsAProgressMessage) {
    // A non-empty folder at the receipt path makes the save fail.
    testing::makeDirs(receipt + "/blocked");
    // The marker with the expected text is already present, so the existing workspace is accepted.
    testing::writeFile(workspace + "/.builder-workspace", "KelvarondRecompBuilder workspace v2\n", 0600);
    auto id = packaged();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(messages.back(), kCouldNotSave);
    // The failed save leaves no extra entry in the workspace.
    EXPECT_EQ(testing::entriesOf(workspace),
              (std::vector<std::string>{".builder-verification.json", ".builder-workspace"}));
}

TEST_F(SessionTest, ManifestProblemsAreRefusedWithTheirOwnText) {
    struct Case {
        std::string manifest;
        std::string message;
    };
    std::vector<Case> cases = {
        {"{\"schema\":1,\"os\":\"darwin\",\"arch\":\"arm64\",\"files\":[]}", "unsupported Builder payload"},
        {"{\"schema\":1} trailing", ""},
        {"", ""},
    };
    const std::string manifestPath = payload.pathOf("builder-payload.json");
    // Built after manifestPath, since the expected message names it; nesting is capped at 1000
    // levels.
    cases.push_back({"{\"files\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
                     "json: nesting deeper than 1000 levels in " + manifestPath});
    for (const Case &c : cases) {
        testing::writeFile(payload.pathOf("builder-payload.json"), c.manifest);
        auto id = development();
        ASSERT_FALSE(id) << c.manifest;
        // An empty expected message accepts any parse error beginning with "json: ".
        if (!c.message.empty()) {
            EXPECT_EQ(id.error().message, c.message);
        } else {
            EXPECT_TRUE(id.error().message.starts_with("json: ")) << id.error().message;
        }
    }
    // A device node in the manifest's place is never read from (it would never end). Only where this
    // machine lets a test make one that can be opened.
    ::unlink(manifestPath.c_str());
    if (::mknod(manifestPath.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) {
        if (const int probe = ::open(manifestPath.c_str(), O_RDONLY | O_CLOEXEC); probe >= 0) {
            ::close(probe);
            // The node is refused by its file type, with the manifest path in the message.
            EXPECT_EQ(development().error().message, "read " + manifestPath + ": not a regular file");
        }
        ::unlink(manifestPath.c_str());
    }
    // A well-formed manifest for another platform reaches the host check.
    manifestText = payload.writeManifest();
    std::string foreign = manifestText;
    // Each replaced text is 7 characters with its quotes, so only the platform fields change and
    // the manifest stays well-formed.
    foreign.replace(foreign.find("\"linux\""), 7, "\"darwin\"");
    foreign.replace(foreign.find("\"amd64\""), 7, "\"arm64\"");
    testing::writeFile(payload.pathOf("builder-payload.json"), foreign);
    // The manifest decodes, then the host check refuses it and names both platforms.
    EXPECT_EQ(development().error().message, "payload is darwin/arm64, host is linux/amd64");
    ::unlink(payload.pathOf("builder-payload.json").c_str());
    EXPECT_EQ(development().error().message,
              "open " + payload.pathOf("builder-payload.json") + ": no such file or directory");
    auto noPayload = PrepareSession(context, dir / "missing", workspace, nullptr);
    ASSERT_FALSE(noPayload);
    // A missing payload folder is reported through the manifest path inside it.
    EXPECT_EQ(noPayload.error().message,
              "open " + (dir / "missing/builder-payload.json") + ": no such file or directory");
    // A manifest that is a link out of the payload is not followed there.
    testing::writeFile(dir / "outside.json", manifestText);
    testing::makeSymlink(dir / "outside.json", payload.pathOf("builder-payload.json"));
    auto escaped = development();
    ASSERT_FALSE(escaped);
    // The link is refused at open, naming the in-payload path rather than its target.
    EXPECT_EQ(escaped.error().message,
              "open " + payload.pathOf("builder-payload.json") + ": path escapes from parent");
}

// The parameter picks how ConfinedRoot resolves paths, so the same escape check runs under each
// strategy.
class ConfinementTest : public ::testing::TestWithParam<files::ConfinedRoot::Resolution> {};

TEST_P(ConfinementTest, AFolderLinkOutOfThePayloadIsNeverFollowed) {
    TempDir dir;
    PayloadFixture payload(dir / "payload");
    payload.add("assets/data.bin", "inside");
    testing::writeFile(dir / "outside/data.bin", "inside");
    // Replace the folder by a link to an outside folder with identical content.
    ::unlink(payload.pathOf("assets/data.bin").c_str());
    ::rmdir(payload.pathOf("assets").c_str());
    testing::makeSymlink("../outside", payload.pathOf("assets"));
    std::string text = payload.writeManifest();
    auto manifest = decodeManifest(text);
    ASSERT_TRUE(manifest);
    Context context;
    auto stamps = checkSessionFiles(context, payload.folder(), *manifest, nullptr, nullptr, GetParam());
    ASSERT_FALSE(stamps);
    // The content found through the link matches, so the failure comes from the link itself. Both
    // strategies stop at lstat of the entry, given relative to the payload.
    EXPECT_TRUE(stamps.error().message.starts_with("lstat assets/data.bin: ")) << stamps.error().message;
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ConfinementTest,
                         ::testing::Values(files::ConfinedRoot::Resolution::Kernel,
                                           files::ConfinedRoot::Resolution::NoFollowWalk),
                         [](const auto &info) {
                             // Readable suffixes for the two instantiations.
                             return info.param == files::ConfinedRoot::Resolution::Kernel ? "Kernel"
                                                                                          : "NoFollowWalk";
                         });

}  // namespace
}  // namespace builder::host
