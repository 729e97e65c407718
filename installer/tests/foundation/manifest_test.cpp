/*
 * Tests payload manifest checks. localPath defines an acceptable entry path. validateManifest
 * applies the OS-independent entry rules, the shape rules and the required-file list, plus the
 * extra path rules for a Windows payload. hostCheck then compares the payload's os/arch with the
 * host. decodeManifest turns JSON into a Manifest leniently, leaving validation to
 * validateManifest.
 */
#include "builder-shell/internal/host/manifest.h"

#include <gtest/gtest.h>

namespace builder::host {
namespace {

// 64 hex characters is the length of a SHA-256 digest in hex.
const std::string kDigest(64, 'a');

// Every required path for os, each with the same digest, size 1 and mode 0644, so the manifest
// validates until a test changes it.
Manifest completeManifest(const std::string &os = "linux", const std::string &arch = "amd64") {
    Manifest m;
    m.schema = 1;
    m.os = os;
    m.arch = arch;
    for (const std::string &path : requiredFiles(os)) m.files.push_back(File{path, kDigest, 1, 0644});
    return m;
}

// Success maps to an empty string, so a single EXPECT_EQ can check both outcome and message.
std::string messageOf(const Status &status) {
    return status ? "" : status.error().message;
}

TEST(LocalPath, AcceptsOnlyCleanRelativePaths) {
    // Dots are fine inside an element ("..a", "a.b/c..d"); only whole "." or ".." elements are
    // refused.
    for (const char *good : {"a", "a/b", "a.b/c..d", "..a", "a/..b"}) EXPECT_TRUE(localPath(good)) << good;
    using namespace std::string_literals;
    // Refused: ".", empty, absolute, ".." or "." elements, empty elements, a trailing slash, a
    // backslash, NUL, CR and LF.
    for (std::string bad : {"."s, ""s, "/abs"s, "../x"s, ".."s, "a/../b"s, "./a"s, "a//b"s, "a/"s, "a\\b"s,
                            "a\0b"s, "a\rb"s, "a\nb"s, "a/."s})
        EXPECT_FALSE(localPath(bad)) << bad;
}

TEST(ValidateManifest, RefusesBadEntriesNamingThePath) {
    struct Case {
        File entry;
    };
    // Besides bad paths, these cover the manifest's own name as an entry, a negative size, digests
    // of 62 and 66 characters, a non-hex 'g', mode 0775 and mode 01000.
    std::vector<File> bad = {
        {".", kDigest, 1, 0644},
        {"", kDigest, 1, 0644},
        {"/abs", kDigest, 1, 0644},
        {"../x", kDigest, 1, 0644},
        {"a/../b", kDigest, 1, 0644},
        {"./a", kDigest, 1, 0644},
        {"a//b", kDigest, 1, 0644},
        {"a/", kDigest, 1, 0644},
        {"a\\b", kDigest, 1, 0644},
        {"builder-payload.json", kDigest, 1, 0644},
        {"neg", kDigest, -1, 0644},
        {"short", std::string(62, 'a'), 1, 0644},
        {"long", std::string(66, 'a'), 1, 0644},
        {"nothex", std::string(63, 'a') + "g", 1, 0644},
        {"mode775", kDigest, 1, 0775},
        {"modehigh", kDigest, 1, 01000},
    };
    for (const File &entry : bad) {
        Manifest m = completeManifest();
        // Inserting at index 1, among the valid required entries, ensures the error names the bad
        // entry rather than a missing one.
        m.files.insert(m.files.begin() + 1, entry);
        EXPECT_EQ(messageOf(validateManifest(m)), "invalid payload entry: " + entry.path) << entry.path;
    }
}

// Only modes 0, 0644 and 0755 pass, and an upper-case digest is accepted.
TEST(ValidateManifest, AcceptsPermittedModesAndEitherDigestCase) {
    for (uint32_t mode : {0u, 0644u, 0755u}) {
        Manifest m = completeManifest();
        m.files[0].mode = mode;
        m.files[1].sha256 = std::string(64, 'F');
        EXPECT_TRUE(validateManifest(m)) << mode;
    }
}

// The sizes differ, yet the second "dup" is still refused, so only the path counts.
TEST(ValidateManifest, SecondOfTwoEqualPathsIsRefused) {
    Manifest m = completeManifest();
    m.files.push_back(File{"dup", kDigest, 1, 0644});
    m.files.push_back(File{"dup", kDigest, 2, 0644});
    EXPECT_EQ(messageOf(validateManifest(m)), "invalid payload entry: dup");
}

TEST(ValidateManifest, UnsupportedPayloadShapes) {
    auto modify = [](auto change) {
        Manifest m = completeManifest();
        change(m);
        return messageOf(validateManifest(m));
    };
    // An empty file list, schema 2, "x86_64" for "amd64" and a capitalised "Linux" all get the
    // same message, so os and arch match exactly.
    EXPECT_EQ(modify([](Manifest &m) { m.files.clear(); }), "unsupported Builder payload");
    EXPECT_EQ(modify([](Manifest &m) { m.schema = 2; }), "unsupported Builder payload");
    EXPECT_EQ(modify([](Manifest &m) { m.arch = "x86_64"; }), "unsupported Builder payload");
    EXPECT_EQ(modify([](Manifest &m) { m.os = "Linux"; }), "unsupported Builder payload");
}

// Both entries are removed but only utils/glostrine.ini is named, so the check stops at the first
// missing one.
TEST(ValidateManifest, NamesOnlyTheFirstMissingRequiredEntry) {
    Manifest m = completeManifest();
    std::erase_if(m.files, [](const File &f) {
        return f.path == "utils/glostrine.ini" || f.path == "utils/defaults/config.ini";
    });
    EXPECT_EQ(messageOf(validateManifest(m)), "incomplete payload: missing utils/glostrine.ini");
}

TEST(ValidateManifest, WindowsPathsAndCaseCollisions) {
    Manifest m = completeManifest("windows", "amd64");
    EXPECT_EQ(m.files[0].path, "utils/tools/kelvarond-builder.exe");
    EXPECT_TRUE(validateManifest(m));

    Manifest colliding = m;
    // "Tools/a.txt" and "tools/A.TXT" fold to the same name on Windows, and the later entry is the
    // one named.
    colliding.files.push_back(File{"Tools/a.txt", kDigest, 1, 0644});
    colliding.files.push_back(File{"tools/A.TXT", kDigest, 1, 0644});
    EXPECT_EQ(messageOf(validateManifest(colliding)),
              "invalid or case-colliding Windows payload path: tools/A.TXT");

    Manifest unicode = m;  // folding is not limited to ASCII
    unicode.files.push_back(File{"\u00c4.txt", kDigest, 1, 0644});
    unicode.files.push_back(File{"\u00e4.txt", kDigest, 1, 0644});
    EXPECT_EQ(messageOf(validateManifest(unicode)),
              "invalid or case-colliding Windows payload path: \u00e4.txt");

    // Reserved device names with or without an extension, a trailing dot or blank, a colon and a
    // control character are each refused for Windows.
    for (const char *bad : {"aux.txt", "com1", "a/b.", "x:y", "a/b ", "LPT9.log", "com\u00b9", "CONIN$",
                            "nul.tar.gz", "a\tb"}) {
        Manifest w = m;
        w.files.push_back(File{bad, kDigest, 1, 0644});
        EXPECT_EQ(messageOf(validateManifest(w)),
                  std::string("invalid or case-colliding Windows payload path: ") + bad)
            << bad;
    }
    // Names that merely begin with a reserved word are allowed.
    for (const char *good : {"com10", "auxiliary", "a/console.txt", "lpt"})
        EXPECT_TRUE(WindowsPath(good)) << good;

    // The same names are fine for a linux payload.
    Manifest linux = completeManifest();
    linux.files.push_back(File{"aux.txt", kDigest, 1, 0644});
    linux.files.push_back(File{"x:y", kDigest, 1, 0644});
    EXPECT_TRUE(validateManifest(linux));
}

// The expected message assumes the tests run on a linux/amd64 host. Validation passes for a
// foreign payload, so the host comparison lives only in hostCheck.
TEST(HostCheck, WellFormedForeignPayloadIsRefusedAfterValidation) {
    Manifest m = completeManifest("darwin", "arm64");
    EXPECT_TRUE(validateManifest(m));
    EXPECT_EQ(messageOf(hostCheck(m)), "payload is darwin/arm64, host is linux/amd64");
    EXPECT_TRUE(hostCheck(completeManifest()));
}

// Member names match without regard to case, and the unknown "comment" and "extra" are ignored at
// both levels. "size":null leaves 0, and mode 420 is 0644 in octal.
TEST(DecodeManifest, LenientDecodingOfTheFileShape) {
    auto m = decodeManifest(R"({"SCHEMA":1,"os":"linux","Arch":"amd64","comment":"x",
        "files":[{"path":"a","SHA256":"ab","size":5,"mode":420,"extra":true},{"path":"b","size":null}]} )");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->schema, 1);
    EXPECT_EQ(m->arch, "amd64");
    ASSERT_EQ(m->files.size(), 2u);
    EXPECT_EQ(m->files[0].sha256, "ab");
    EXPECT_EQ(m->files[0].mode, 420u);
    EXPECT_EQ(m->files[1].size, 0);

    // Refused: a negative mode, a fractional size, files as an object, a second top-level value,
    // and a size of 2^64.
    for (const char *bad : {R"({"files":[{"mode":-1}]})", R"({"files":[{"size":1.5}]})", R"({"files":{}})",
                            R"({"schema":1} {})", R"({"files":[{"size":18446744073709551616}]})"})
        EXPECT_FALSE(decodeManifest(bad)) << bad;
    auto nested = decodeManifest(R"({"files":[{"path":"a"},{"mode":-1}]})");
    ASSERT_FALSE(nested);
    // A nested error names the field as "File.mode".
    EXPECT_NE(nested.error().message.find("(field File.mode)"), std::string::npos) << nested.error().message;
    // A missing files member decodes to an empty list, which validateManifest then refuses.
    auto missing = decodeManifest(R"({"schema":1,"os":"linux","arch":"amd64"})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(messageOf(validateManifest(*missing)), "unsupported Builder payload");
}

}  // namespace
}  // namespace builder::host
