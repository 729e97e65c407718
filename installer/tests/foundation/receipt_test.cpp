/*
 * Checks the payload receipt end to end. encodeReceipt must produce exact bytes, and
 * savePayloadReceipt must write a file private to its owner. readPayloadReceipt returns a saved
 * receipt only for the matching input id. A cancelled save leaves an older file untouched.
 * readPayloadReceipt treats every malformed, foreign, oversized or non-regular file as absent
 * rather than as an error. StampFile is checked on its own for how it packs a stat record into
 * size, nanosecond time and mode.
 */
#include "builder-shell/internal/host/receipt.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace builder::host {
namespace {

using builder::testing::TempDir;

// A 64-character input id; other tests build near-misses of the same length from it, such as the
// same text in upper case or another letter.
const std::string kId(64, 'c');

TEST(Receipt, ExactBytesCompactOrderedWithOneLineFeed) {
    // Entries go in out of order, so the expected text proves that keys are sorted by byte value:
    // "B" (0x42), then "a" (0x61), then the name whose first byte is 0xC3.
    payloadReceipt receipt{1, kId, StampTable{}};
    (*receipt.files)["\xc3\xa9"] = FileStamp{3, -5, 0644};
    (*receipt.files)["a"] = FileStamp{1, 2305843009213693951LL, 0755 | 0x800000};
    (*receipt.files)["B"] = FileStamp{0, 0, 0};
    // Worked values: 0755 | 0x800000 is 493 + 8388608 = 8389101, and 0644 is 420, both written in
    // decimal. 2305843009213693951 is 2^61 − 1, above the 2^53 a double holds exactly, so it must
    // come out digit for digit. No spaces appear, and exactly one line feed ends the text.
    EXPECT_EQ(encodeReceipt(receipt),
              "{\"schema\":1,\"inputId\":\"" + kId +
                  "\",\"files\":{\"B\":{\"size\":0,\"modified\":0,\"mode\":0},"
                  "\"a\":{\"size\":1,\"modified\":2305843009213693951,\"mode\":8389101},"
                  "\"\xc3\xa9\":{\"size\":3,\"modified\":-5,\"mode\":420}}}\n");
}

TEST(Receipt, SavedReceiptReadsBackUnderItsInputIdOnly) {
    TempDir dir;
    const std::string path = dir / ".builder-verification.json";
    payloadReceipt receipt{1, kId, StampTable{{"utils/x", FileStamp{10, 1700000000123456789LL, 0644}}}};
    Context context;
    ASSERT_TRUE(savePayloadReceipt(context, path, receipt));
    EXPECT_EQ(testing::modeOf(path), 0600u);
    auto read = readPayloadReceipt(path, kId);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, *receipt.files);
    // An id of the same length that differs makes the whole receipt count as absent, not partly
    // reused.
    EXPECT_FALSE(readPayloadReceipt(path, std::string(64, 'd')));
}

TEST(Receipt, CancelledStartUpNeverPutsTheReceiptInPlace) {
    TempDir dir;
    const std::string path = dir / ".builder-verification.json";
    testing::writeFile(path, "earlier");
    Context context;
    context.cancel();
    Status saved = savePayloadReceipt(context, path, payloadReceipt{1, kId, StampTable{}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "context canceled");
    EXPECT_EQ(testing::readFile(path), "earlier");
    // The earlier content survives, and the listing shows that no temporary file is left beside
    // it.
    EXPECT_EQ(testing::entriesOf(dir.path()), std::vector<std::string>{".builder-verification.json"});
}

TEST(Receipt, AnythingUnreadableIsIgnored) {
    // The only entry has just a size, so absent stamp fields are accepted, while a field of the
    // wrong type is not.
    const std::string good = "{\"schema\":1,\"inputId\":\"" + kId + "\",\"files\":{\"a\":{\"size\":1}}}";
    struct Case {
        const char *what;
        std::string content;
        bool accepted;
    } cases[] = {
        {"valid", good + "\n", true},
        {"lenient names", "{\"SCHEMA\":1,\"InputID\":\"" + kId + "\",\"Files\":{\"a\":{\"SIZE\":1}},\"x\":0}",
         true},
        {"trailing data", good + "{}", false},
        {"other schema", "{\"schema\":2,\"inputId\":\"" + kId + "\",\"files\":{}}", false},
        {"other id", "{\"schema\":1,\"inputId\":\"" + std::string(64, 'C') + "\",\"files\":{}}", false},
        {"files null", "{\"schema\":1,\"inputId\":\"" + kId + "\",\"files\":null}", false},
        {"files missing", "{\"schema\":1,\"inputId\":\"" + kId + "\"}", false},
        {"wrong kind", "{\"schema\":1,\"inputId\":\"" + kId + "\",\"files\":{\"a\":{\"size\":\"1\"}}}",
         false},
        {"NUL byte", good + std::string(1, '\0'), false},
        {"not JSON", "garbage", false},
    };
    // Key names match regardless of case, and unknown keys such as "x" are skipped. The id itself
    // is compared case-sensitively. A files value that is null or missing makes the file
    // unreadable. Anything after the single JSON value other than white space rejects the file.
    for (const Case &c : cases) {
        TempDir dir;
        testing::writeFile(dir / "r.json", c.content);
        EXPECT_EQ(readPayloadReceipt(dir / "r.json", kId).has_value(), c.accepted) << c.what;
    }
    TempDir dir;
    testing::writeFile(dir / "real.json", good);
    testing::makeSymlink(dir / "real.json", dir / "link.json");
    // A symbolic link to a valid receipt is refused rather than followed, and a FIFO is refused
    // without the read blocking.
    EXPECT_FALSE(readPayloadReceipt(dir / "link.json", kId));
    testing::makeFifo(dir / "fifo.json");
    EXPECT_FALSE(readPayloadReceipt(dir / "fifo.json", kId));
    EXPECT_FALSE(readPayloadReceipt(dir / "missing.json", kId));
    // One byte over the limit, made of white space after a valid value.
    std::string big = good;
    big.resize(kReceiptLimit + 1, ' ');
    testing::writeFile(dir / "big.json", big);
    EXPECT_FALSE(readPayloadReceipt(dir / "big.json", kId));
    // Exactly kReceiptLimit bytes is still accepted, so the limit is inclusive and trailing white
    // space counts toward it.
    big.resize(kReceiptLimit);
    testing::writeFile(dir / "big.json", big);
    EXPECT_TRUE(readPayloadReceipt(dir / "big.json", kId));
}

TEST(FileStamp, NanosecondTimeAndSpecialBits) {
    struct stat info {};
    info.st_size = 42;
    info.st_mtim.tv_sec = 1700000000;
    info.st_mtim.tv_nsec = 123456789;
    info.st_mode = S_IFREG | 0640 | S_ISUID | S_ISGID | S_ISVTX;
    // StampFile works from a stat record alone, so a hand-filled struct is enough and no file is
    // needed.
    FileStamp stamp = StampFile(info);
    EXPECT_EQ(stamp.size, 42);
    // Modified is seconds × 10^9 + nanoseconds: 1700000000 × 10^9 + 123456789 =
    // 1700000000123456789.
    EXPECT_EQ(stamp.modified, 1700000000123456789LL);
    // The S_IFREG type bits are dropped and the 0640 permission bits are kept. Setuid, setgid and
    // sticky become the flags 0x800000, 0x400000 and 0x100000 rather than their POSIX positions.
    EXPECT_EQ(stamp.mode, 0640u | 0x800000u | 0x400000u | 0x100000u);
}

}  // namespace
}  // namespace builder::host
