/*
 * Checks the path from ROM file to cartridge: qv_rom_analyze scores each candidate header location
 * and reports the chosen mapping and header facts, qv_rom_prepare copies the payload into an image
 * rounded up to a power of two by mirroring, and snes_loadRom installs that image with RAM of the
 * declared size. Files come from rom_file and put_header, with numbered contents so that a byte
 * taken from a wrong offset shows, and mirrored_byte gives the byte expected at each image
 * position. Each prepared image goes back through qv_rom_release, and each load test starts from a
 * fresh Snes.
 */
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minihost.h"
#include "rom_images.h"
#include "snes/rom.h"
#include "snes/snes.h"
#include "stderr_and_child.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

// Fills the record with 0x01 bytes first, so a field the analysis leaves unwritten shows that
// pattern rather than a harmless zero.
QvRomInfo analyze(const std::vector<uint8> &file) {
    QvRomInfo info;
    memset(&info, 0x01, sizeof info);
    EXPECT_EQ(qv_rom_analyze(file.data(), file.size(), &info), QV_ROM_OK);
    return info;
}

// Where byte i of an image of `capacity` bytes comes from, following how a smaller chip repeats in a larger
// address space: the lower half holds the payload's first half-capacity bytes (or the whole payload, then
// repeated in both halves), the upper half the rest mirrored the same way.
uint8 mirrored_byte(const uint8 *payload, size_t used, size_t i, size_t capacity) {
    // Each pass halves the address space: if the remaining payload fits the lower half it repeats
    // there and i is folded into it, otherwise i moves into the upper half with the rest of the
    // payload. With used 0x8001, capacity 0x10000 and i 0x9000, the first pass moves to payload +
    // 0x8000 with used 1 and i 0x1000, and the folds end at i 0, the payload's last byte. used
    // must be at least 1 and capacity a power of two not below it.
    while (i >= used) {
        const size_t half = capacity / 2;
        if (used <= half) {
            i %= half;
        } else {
            payload += half;
            used -= half;
            i -= half;
        }
        capacity = half;
    }
    return payload[i];
}

std::vector<uint8> numbered(size_t size) {
    std::vector<uint8> file(size);
    // The i >> 8 and i >> 16 terms make each byte differ from the ones 256 and 65536 places before
    // it, which i * 7 alone would repeat, so a copy from an offset that far off shows.
    for (size_t i = 0; i < size; ++i) file[i] = (uint8)(i * 7 + (i >> 8) * 13 + (i >> 16) * 29);
    return file;
}

}  // namespace

// Starting from the all-pass header, each case changes one field, and the drop is that rule's
// weight; content 11 with nibble 6 loses 14, the sum of its two 7-point losses.
TEST(RomAnalysis, HeaderScoreFollowsEachRule) {
    struct Case {
        const char *what;
        RomHeader header;
        int score;
    };
    // Builds a default header with one change applied.
    auto with = [](auto change) {
        RomHeader h;
        change(h);
        return h;
    };
    const Case cases[] = {
        {"every test passed", RomHeader{}, kGoodHeaderScore},
        {"map mode without the 0x20 pattern", with([](RomHeader &h) { h.map_mode = 0x00; }),
         kGoodHeaderScore - 9},
        {"fast LoROM", with([](RomHeader &h) { h.map_mode = 0x30; }), kGoodHeaderScore},
        {"map kind 5", with([](RomHeader &h) { h.map_mode = 0x25; }), kGoodHeaderScore},
        {"map kind 4", with([](RomHeader &h) { h.map_mode = 0x24; }), kGoodHeaderScore - 7},
        {"coprocessor nibble 6", with([](RomHeader &h) { h.cart_type = 0x62; }), kGoodHeaderScore - 7},
        {"coprocessor nibble E", with([](RomHeader &h) { h.cart_type = 0xE2; }), kGoodHeaderScore},
        {"content 7", with([](RomHeader &h) { h.cart_type = 0x07; }), kGoodHeaderScore - 7},
        {"content 10", with([](RomHeader &h) { h.cart_type = 0x0A; }), kGoodHeaderScore},
        {"content 11 and nibble 6", with([](RomHeader &h) { h.cart_type = 0x6B; }), kGoodHeaderScore - 14},
        {"destination 20", with([](RomHeader &h) { h.destination = 20; }), kGoodHeaderScore},
        {"destination 21", with([](RomHeader &h) { h.destination = 21; }), kGoodHeaderScore - 7},
        {"bad checksum", with([](RomHeader &h) { h.checksum_matches = false; }), kGoodHeaderScore - 14},
        {"reset vector below 0x8000", with([](RomHeader &h) { h.reset = 0x7FFF; }), kGoodHeaderScore - 28},
        {"CLC first", with([](RomHeader &h) { h.first_opcode = 0x18; }), kGoodHeaderScore},
        {"NOP first", with([](RomHeader &h) { h.first_opcode = 0xEA; }), kGoodHeaderScore - 6},
        {"JMP first", with([](RomHeader &h) { h.first_opcode = 0x4C; }), kGoodHeaderScore - 3},
        {"JML first", with([](RomHeader &h) { h.first_opcode = 0x5C; }), kGoodHeaderScore - 3},
        {"STZ first", with([](RomHeader &h) { h.first_opcode = 0x9C; }), kGoodHeaderScore - 3},
        {"BRK first", with([](RomHeader &h) { h.first_opcode = 0x00; }), kGoodHeaderScore - 12},
        {"SBC long first", with([](RomHeader &h) { h.first_opcode = 0xFF; }), kGoodHeaderScore - 12},
        {"STP first", with([](RomHeader &h) { h.first_opcode = 0xDB; }), kGoodHeaderScore - 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 32 KiB: only the first location fits, so its score is the chosen one whatever it is.
        EXPECT_EQ(analyze(rom_file(32 * kKiB, 0x7FC0, c.header)).header_score, c.score);
    }
}

// A copier header shifts header and payload by 512 bytes: 0x7FC0 + 512 = 0x81C0 and 0xFFC0 + 512 =
// 0x101C0, and the payload size leaves those bytes out.
TEST(RomAnalysis, ChoosesTheLocationWithTheHighestScore) {
    struct Case {
        const char *what;
        size_t size;
        size_t header_at;
        QvCartMapping mapping;
        size_t payload_offset;
    } cases[] = {
        {"LoROM", 64 * kKiB, 0x7FC0, QV_CART_MAPPING_LOROM, 0},
        {"LoROM behind a copier header", 64 * kKiB + 512, 0x81C0, QV_CART_MAPPING_LOROM, 512},
        {"HiROM", 64 * kKiB, 0xFFC0, QV_CART_MAPPING_HIROM, 0},
        {"HiROM behind a copier header", 64 * kKiB + 512, 0x101C0, QV_CART_MAPPING_HIROM, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QvRomInfo info = analyze(rom_file(c.size, c.header_at));
        EXPECT_EQ(info.mapping, c.mapping);
        EXPECT_EQ(info.header_offset, c.header_at);
        EXPECT_EQ(info.payload_offset, c.payload_offset);
        EXPECT_EQ(info.payload_size, c.size - c.payload_offset);
        EXPECT_EQ(info.header_score, kGoodHeaderScore);
    }
}

// The same header at 0x7FC0 and 0xFFC0 scores the same, and the LoROM location, tried first, is
// kept.
TEST(RomAnalysis, EqualScoresKeepTheEarlierLocation) {
    std::vector<uint8> file = rom_file(64 * kKiB, 0x7FC0);
    put_header(file, 0xFFC0, RomHeader{});
    EXPECT_EQ(analyze(file).mapping, QV_CART_MAPPING_LOROM);

    // A strictly higher score later in the table moves the choice.
    RomHeader weaker;
    // A NOP first scores 6 below the default and a JMP 3 below, so the HiROM location wins with
    // kGoodHeaderScore - 3.
    weaker.first_opcode = 0xEA;
    RomHeader stronger;
    stronger.first_opcode = 0x4C;
    put_header(file, 0x7FC0, weaker);
    put_header(file, 0xFFC0, stronger);
    const QvRomInfo info = analyze(file);
    EXPECT_EQ(info.mapping, QV_CART_MAPPING_HIROM);
    EXPECT_EQ(info.header_score, kGoodHeaderScore - 3);
}

TEST(RomAnalysis, WithoutAnyPlausibleHeaderTheFirstLocationStands) {
    // All-0xFF bytes fail the plausibility rules, so the best score is negative and LoROM at
    // 0x7FC0 is still reported.
    const std::vector<uint8> blank(64 * kKiB, 0xFF);
    const QvRomInfo info = analyze(blank);
    EXPECT_EQ(info.mapping, QV_CART_MAPPING_LOROM);
    EXPECT_EQ(info.header_offset, 0x7FC0u);
    EXPECT_LT(info.header_score, 0);
}

TEST(RomAnalysis, ExtractsTheHeaderFacts) {
    RomHeader header;
    header.title = "AB\x7F? Z~";
    header.rom_exponent = 0x0A;
    header.ram_exponent = 0x05;
    header.destination = 0x02;
    header.version = 0x03;
    std::vector<uint8> file = rom_file(32 * kKiB, 0x7FC0, header);
    // Bytes 3 and 20 of the title become 0x00 and 0x80; with 0x7F at byte 2, these three show as
    // '.', while space, 'Z' and '~' pass unchanged and the 21-byte field keeps its padding: "AB..
    // Z~", 13 spaces, then ".".
    file[0x7FC0 + 3] = 0x00;
    file[0x7FC0 + 20] = 0x80;
    QvRomInfo info = analyze(file);
    EXPECT_EQ(std::string(info.title), "AB.. Z~" + std::string(13, ' ') + ".");
    // Declared sizes are 1024 shifted left by the exponent: 0x0A gives 1 MiB and 0x05 gives 32
    // KiB.
    EXPECT_EQ(info.declared_rom_size, 1024u << 10);
    EXPECT_EQ(info.ram_size, 1024u << 5);
    EXPECT_EQ(info.region, 0x02);
    EXPECT_EQ(info.version, 0x03);
    EXPECT_TRUE(info.pal);

    // Exponent 0x15 gives 1024 << 21, 2 GiB, for ROM and RAM, while 0x16 and 0xFF give 0; a RAM
    // exponent of 0 gives 1024, and cart type 0x00 gives no RAM. Of the destinations tried, 0x02,
    // 0x0C and 0x11 report PAL.
    struct Facts {
        uint8 cart_type, rom_exponent, ram_exponent, destination;
        uint32 declared_rom_size, ram_size;
        bool pal;
    } cases[] = {
        {0x00, 0x08, 0x03, 0x00, 256 * kKiB, 0, false},  // no RAM whatever the exponent says
        {0x02, 0x15, 0x15, 0x01, 0x80000000u, 0x80000000u, false},
        {0x02, 0x16, 0x16, 0x0C, 0, 0, true},
        {0x02, 0xFF, 0x00, 0x0D, 0, 1024, false},
        {0x01, 0x00, 0x07, 0x11, 1024, 128 * kKiB, true},
        {0x02, 0x05, 0x01, 0x12, 32 * kKiB, 2 * kKiB, false},
    };
    for (const Facts &f : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << (int)f.cart_type << " destination " << (int)f.destination);
        header.cart_type = f.cart_type;
        header.rom_exponent = f.rom_exponent;
        header.ram_exponent = f.ram_exponent;
        header.destination = f.destination;
        // Each case builds a new file, so the byte edits made to the first file do not carry over.
        info = analyze(rom_file(32 * kKiB, 0x7FC0, header));
        EXPECT_EQ(info.declared_rom_size, f.declared_rom_size);
        EXPECT_EQ(info.ram_size, f.ram_size);
        EXPECT_EQ(info.pal, f.pal);
    }
}

// One byte below 32 KiB is too small and null data is invalid, and neither call writes the record;
// a null record is refused too, and exactly 32 KiB is accepted.
TEST(RomAnalysis, RefusesMissingArgumentsAndFilesBelow32KiBLeavingTheRecordAlone) {
    const std::vector<uint8> file = rom_file(32 * kKiB, 0x7FC0);
    QvRomInfo info;
    memset(&info, 0x01, sizeof info);
    const QvRomInfo before = info;
    EXPECT_EQ(qv_rom_analyze(file.data(), 32 * kKiB - 1, &info), QV_ROM_TOO_SMALL);
    EXPECT_EQ(qv_rom_analyze(nullptr, 32 * kKiB, &info), QV_ROM_INVALID_ARGUMENT);
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(qv_rom_analyze(file.data(), file.size(), nullptr), QV_ROM_INVALID_ARGUMENT);
    EXPECT_EQ(qv_rom_analyze(file.data(), 32 * kKiB, &info), QV_ROM_OK);
}

// The image size is the payload rounded up to a power of two, and bytes past the payload follow
// mirrored_byte; each size runs with and without a 512-byte copier header, whose bytes never enter
// the image.
TEST(RomPreparation, MirrorsTheTailOfOddSizesUpToAPowerOfTwo) {
    struct Case {
        size_t payload;
        size_t capacity;
    } cases[] = {
        {0x8000, 0x8000}, {0x8001, 0x10000}, {0xB005, 0x10000}, {0x18000, 0x20000}, {0x1F3C1, 0x20000}};
    for (const Case &c : cases) {
        for (size_t copier : {size_t{0}, size_t{512}}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.payload << " copier " << copier);
            std::vector<uint8> file = numbered(copier + c.payload);
            put_header(file, 0x7FC0 + copier, RomHeader{});
            QvRomImage image;
            ASSERT_EQ(qv_rom_prepare(file.data(), file.size(), &image), QV_ROM_OK);
            EXPECT_EQ(image.info.payload_offset, copier);
            ASSERT_EQ(image.size, c.capacity);
            const uint8 *payload = file.data() + copier;
            for (size_t i = 0; i < image.size; ++i)
                ASSERT_EQ(image.data[i], mirrored_byte(payload, c.payload, i, c.capacity)) << std::hex << i;
            qv_rom_release(&image);
        }
    }

    // A 0x8001-byte payload: everything past 0x8000 is its last byte.
    std::vector<uint8> file = numbered(0x8001);
    put_header(file, 0x7FC0, RomHeader{});
    QvRomImage image;
    ASSERT_EQ(qv_rom_prepare(file.data(), file.size(), &image), QV_ROM_OK);
    EXPECT_EQ(std::vector<uint8>(image.data + 0x8000, image.data + 0x10000),
              std::vector<uint8>(0x8000, file[0x8000]));
    qv_rom_release(&image);
}

// 3 MiB rounds up to 4 MiB: the upper 2 MiB hold the last 1 MiB of payload, which fits its lower
// half and repeats once; 1.5 MiB likewise repeats its last 0.5 MiB.
TEST(RomPreparation, LargeOddPayloadsRepeatTheirLastPart) {
    struct Case {
        size_t payload, capacity, repeated;
    } cases[] = {{3 * kMiB, 4 * kMiB, kMiB}, {3 * kMiB / 2, 2 * kMiB, kMiB / 2}};
    for (const Case &c : cases) {
        std::vector<uint8> file = numbered(c.payload);
        put_header(file, 0x7FC0, RomHeader{});
        QvRomImage image;
        ASSERT_EQ(qv_rom_prepare(file.data(), file.size(), &image), QV_ROM_OK);
        ASSERT_EQ(image.size, c.capacity);
        EXPECT_EQ(memcmp(image.data, file.data(), c.payload), 0);
        EXPECT_EQ(memcmp(image.data + c.payload, file.data() + c.payload - c.repeated, c.repeated), 0);
        qv_rom_release(&image);
        // Release frees the image and zeroes both fields.
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(image.size, 0u);
    }
}

TEST(RomPreparation, FailuresLeaveAZeroRecord) {
    QvRomImage image;
    // Prefilled with 0x01 bytes, so the comparison below shows the failure zeroed every byte of
    // the record.
    memset(&image, 0x01, sizeof image);
    const std::vector<uint8> small(32 * kKiB - 1, 0);
    EXPECT_EQ(qv_rom_prepare(small.data(), small.size(), &image), QV_ROM_TOO_SMALL);
    QvRomImage zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&image, &zero, sizeof image), 0);
    EXPECT_EQ(qv_rom_prepare(small.data(), small.size(), nullptr), QV_ROM_INVALID_ARGUMENT);
    // Called with a null record to show it returns.
    qv_rom_release(nullptr);
}

// A payload one byte above 1 GiB is refused before anything is allocated for it. The file is a lazily
// mapped zero region: only the pages the analysis reads are touched.
TEST(RomPreparation, PayloadAboveOneGibibyteIsTooLarge) {
    const size_t size = (size_t{1} << 30) + 1;
    void *mapped =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    uint8 *bytes = static_cast<uint8 *>(mapped);
    std::vector<uint8> head = rom_file(32 * kKiB, 0x7FC0);
    // Only the first 32 KiB carry a header, enough for the analysis to find one before the size is
    // refused.
    memcpy(bytes, head.data(), head.size());
    QvRomImage image;
    EXPECT_EQ(qv_rom_prepare(bytes, size, &image), QV_ROM_TOO_LARGE);
    EXPECT_EQ(image.data, nullptr);

    minihost_reset();
    Snes *snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    bool loaded = true;
    // The same file through snes_loadRom fails and prints the status text on stderr.
    const std::string err = qvtest::capture_stderr([&] { loaded = snes_loadRom(snes, bytes, (int)size); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(err, "Failed to load ROM: ROM is too large for the runner ABI\n");
    snes_free(snes);
    munmap(mapped, size);
}

TEST(RomPreparation, StatusTexts) {
    EXPECT_STREQ(qv_rom_status_string(QV_ROM_OK), "ok");
    EXPECT_STREQ(qv_rom_status_string(QV_ROM_INVALID_ARGUMENT), "invalid argument");
    EXPECT_STREQ(qv_rom_status_string(QV_ROM_TOO_SMALL), "ROM is smaller than 32 KiB");
    EXPECT_STREQ(qv_rom_status_string(QV_ROM_TOO_LARGE), "ROM is too large for the runner ABI");
    EXPECT_STREQ(qv_rom_status_string(QV_ROM_OUT_OF_MEMORY), "out of memory");
    EXPECT_STREQ(qv_rom_status_string(5), "unknown ROM error");
}

class RomLoadTest : public ::testing::Test {
  protected:
    // Each load test starts from a reset minihost and a fresh Snes over g_ram.
    void SetUp() override {
        minihost_reset();
        snes = snes_init(g_ram);
        ASSERT_NE(snes, nullptr);
    }
    void TearDown() override { snes_free(snes); }

    // Returns the load's result and stores what it printed to stderr in *err.
    bool load(const std::vector<uint8> &file, std::string *err) {
        bool loaded = false;
        *err = qvtest::capture_stderr([&] { loaded = snes_loadRom(snes, file.data(), (int)file.size()); });
        return loaded;
    }

    Snes *snes = nullptr;
};

TEST_F(RomLoadTest, LoadsThePreparedImageWithItsMappingAndRam) {
    // 512 copier bytes and a 64 KiB payload with its header at payload offset 0xFFC0, the HiROM
    // location; the ROM is the payload without the copier bytes, and RAM exponent 3 gives 8 KiB of
    // zeros.
    std::vector<uint8> file = numbered(64 * kKiB + 512);
    put_header(file, 0x101C0, RomHeader{});
    std::string err;
    ASSERT_TRUE(load(file, &err));
    EXPECT_EQ(err, "");
    const Cart *cart = snes->cart;
    EXPECT_EQ(cart->type, QV_CART_MAPPING_HIROM);
    ASSERT_EQ(cart->romSize, 64 * kKiB);
    EXPECT_EQ(memcmp(cart->rom, file.data() + 512, 64 * kKiB), 0);
    EXPECT_EQ(cart->ramSize, 8 * kKiB);
    EXPECT_EQ(std::vector<uint8>(cart->ram, cart->ram + cart->ramSize), std::vector<uint8>(8 * kKiB, 0));

    // An odd size arrives mirrored, and a header without RAM gives a cartridge without it.
    RomHeader no_ram;
    no_ram.cart_type = 0x00;
    // 0xB005 bytes round up to 0x10000, the last image byte is checked against the mirroring rule,
    // and cart type 0x00 leaves no RAM.
    file = numbered(0xB005);
    put_header(file, 0x7FC0, no_ram);
    ASSERT_TRUE(load(file, &err));
    EXPECT_EQ(cart->type, QV_CART_MAPPING_LOROM);
    ASSERT_EQ(cart->romSize, 0x10000u);
    EXPECT_EQ(cart->rom[0xFFFF], mirrored_byte(file.data(), file.size(), 0xFFFF, 0x10000));
    EXPECT_EQ(cart->ram, nullptr);
    EXPECT_EQ(cart->ramSize, 0u);
}

TEST_F(RomLoadTest, InvalidArgumentsFailSilently) {
    const std::vector<uint8> file = rom_file(32 * kKiB, 0x7FC0);
    const std::string err = qvtest::capture_stderr([&] {
        // A null Snes, a negative size, null data and a Snes without a cartridge each fail with
        // nothing printed and no ROM installed.
        EXPECT_FALSE(snes_loadRom(nullptr, file.data(), (int)file.size()));
        EXPECT_FALSE(snes_loadRom(snes, file.data(), -1));
        EXPECT_FALSE(snes_loadRom(snes, nullptr, (int)file.size()));
        Cart *cart = snes->cart;
        snes->cart = nullptr;
        EXPECT_FALSE(snes_loadRom(snes, file.data(), (int)file.size()));
        // The cartridge is put back so that TearDown frees the Snes with it.
        snes->cart = cart;
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(snes->cart->rom, nullptr);
}

TEST_F(RomLoadTest, PreparationFailureIsReportedOnce) {
    // One byte short of 32 KiB: the failure prints the preparation status once, after the "Failed
    // to load ROM: " prefix.
    const std::vector<uint8> file(32 * kKiB - 1, 0);
    std::string err;
    EXPECT_FALSE(load(file, &err));
    EXPECT_EQ(err, "Failed to load ROM: ROM is smaller than 32 KiB\n");
    EXPECT_EQ(snes->cart->rom, nullptr);
}

// A 2 GiB RAM (exponent 21) does not fit the cartridge's int sizes: the load fails without a message and
// without asking for the RAM, and the cartridge keeps the previous image, although that has the same size as
// the new one (which a size comparison alone would have taken for success).
TEST_F(RomLoadTest, RamSizeThatDoesNotFitFailsAndKeepsThePreviousImage) {
    std::string err;
    // The first load succeeds, and its ROM bytes are kept for comparison.
    const std::vector<uint8> first = numbered(32 * kKiB);
    std::vector<uint8> file = first;
    put_header(file, 0x7FC0, RomHeader{});
    ASSERT_TRUE(load(file, &err));
    const std::vector<uint8> kept(snes->cart->rom, snes->cart->rom + snes->cart->romSize);

    RomHeader huge_ram;
    // 1024 << 21 is 2^31, past the largest int.
    huge_ram.ram_exponent = 21;
    // Same 32 KiB size as the first file but different bytes, so only a content comparison shows
    // which image the cartridge holds.
    std::vector<uint8> second(32 * kKiB, 0x11);
    put_header(second, 0x7FC0, huge_ram);
    EXPECT_FALSE(load(second, &err));
    EXPECT_EQ(err, "");
    ASSERT_EQ(snes->cart->romSize, 32 * kKiB);
    EXPECT_EQ(std::vector<uint8>(snes->cart->rom, snes->cart->rom + snes->cart->romSize), kept);
    // The RAM size is still the 8 KiB of the first header.
    EXPECT_EQ(snes->cart->ramSize, 8 * kKiB);
}
