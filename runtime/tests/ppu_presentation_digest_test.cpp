// The presentation digest of a scanout: checked against the same hash built by hand with OpenSSL from the
// surface's bytes, and shown to change with the HDMA data, the margins and the frame counter and with
// nothing else. A picture that does not fit the surface gets no digest.
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ppu_fixture.h"

namespace {

using Digest = std::array<uint8, 32>;

void le(std::string &out, uint64 v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back((char)(uint8)(v >> (8 * i)));
}

// The digest as defined, from the surface's own bytes: the domain string, the description, then `height`
// rows of `width` pixels from column `x`.
Digest expected_digest(const std::vector<uint32> &surface, uint32 pitch, uint32 x, uint32 width,
                       uint32 height, uint64 frame, uint16 left, uint16 right, uint16 top, uint16 bottom) {
    std::string m = "quorvelind-presentation-v1";
    le(m, 1, 4);
    le(m, frame, 8);
    le(m, 1, 4);
    le(m, width, 4);
    le(m, height, 4);
    for (uint16 margin : {left, right, top, bottom}) le(m, margin, 2);
    const uint8 *bytes = reinterpret_cast<const uint8 *>(surface.data());
    for (uint32 r = 0; r < height; ++r)
        for (uint32 i = 0; i < width; ++i) {
            const uint8 *p = bytes + (size_t)r * pitch + 4 * (size_t)(x + i);
            le(m, (uint32)(p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24), 4);
        }
    Digest d{};
    unsigned int length = 0;
    EVP_Digest(m.data(), m.size(), d.data(), &length, EVP_sha256(), nullptr);
    return d;
}

class PpuDigest : public PpuTest {
  public:
    void SetUp() override {
        PpuTest::SetUp();
        request.flags = QV_PPU_SCANOUT_PRESENTATION_DIGEST;
    }

    Digest digest() const {
        Digest d;
        memcpy(d.data(), result.presentation.sha256, 32);
        return d;
    }

    // One frame from the renderer's reset registers, its digest required.
    Digest frame() {
        clear_renderer_registers();
        EXPECT_EQ(scanout(), QV_RESULT_OK);
        EXPECT_NE(result.flags & QV_PPU_SCANOUT_PRESENTATION_DIGEST_READY, 0u);
        return digest();
    }

    // Channel 0 writes register $210D from a table in work RAM on lines 0, 1 and 2.
    void hdma_table(uint8 second_value) {
        const uint8 table[] = {0x83, 0x10, second_value, 0x30, 0x00};
        memcpy(&g_ram[0x1000], table, sizeof table);
        DmaChannel &c = machine->dma->channel[0];
        c.mode = 0;
        c.indirect = false;
        c.bAdr = 0x0D;
        c.aBank = 0x7E;
        c.aAdr = 0x1000;
        c.hdmaActive = true;
    }
};

TEST_F(PpuDigest, MatchesTheHashBuiltByHandFromTheSurface) {
    struct Case {
        uint8 side, left, right, top, bottom;
        uint32 pitch;
        uint32 x;     // the picture's first column, worked out by hand
        uint32 rows;  // of the surface, which holds no more than these
    };
    const Case cases[] = {
        {64, 0, 0, 0, 0, 2560, 192, kRows},  // 640 pixels: apron 128, then the 64-pixel side
        {64, 8, 16, 4, 2, 2560, 184, kRows},
        {64, 8, 16, 4, 2, 2560, 184, 4 + 2 + 224},  // exactly the rendered height
        {0, 0, 0, 0, 0, 1024, 0, kRows},
        {32, 32, 32, 10, 10, 4 * (2 * 32 + 256), 0, kRows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "side " << (int)c.side << " pitch " << c.pitch << " rows " << c.rows);
        TearDown();
        SetUp();
        ppu->extraLeftRight = c.side;
        margins(c.left, c.right, c.top, c.bottom);
        main_surface.assign(c.pitch / 4 * c.rows, 0);
        bind_surfaces(c.pitch, c.rows);
        machine->abiFrameCounter = 0x0102030405060708ull;
        hdma_table(0x20);
        ASSERT_EQ(scanout(), QV_RESULT_OK);
        ASSERT_NE(result.flags & QV_PPU_SCANOUT_PRESENTATION_DIGEST_READY, 0u);
        const uint32 width = c.left + 256u + c.right;
        const uint32 height = c.top + c.bottom + 224u;
        EXPECT_EQ(digest(), expected_digest(main_surface, c.pitch, c.x, width, height,
                                            machine->abiFrameCounter, c.left, c.right, c.top, c.bottom));
        const QvPpuPresentationDigest &p = result.presentation;
        EXPECT_EQ(p.struct_size, 72u);
        EXPECT_EQ(p.schema_version, 1u);
        EXPECT_EQ(p.frame_counter, 0x0102030405060708ull);
        EXPECT_EQ(p.width_pixels, width);
        EXPECT_EQ(p.height_pixels, height);
        EXPECT_EQ(p.margin_left_pixels, c.left);
        EXPECT_EQ(p.margin_right_pixels, c.right);
        EXPECT_EQ(p.margin_top_pixels, c.top);
        EXPECT_EQ(p.margin_bottom_pixels, c.bottom);
        EXPECT_EQ(p.pixel_format, (uint32)QV_PPU_PRESENTATION_PIXEL_XRGB8888_LE);
    }
}

TEST_F(PpuDigest, ChangesWithHdmaDataMarginsAndFrameCounterOnly) {
    margins(8, 8, 2, 2);
    machine->abiFrameCounter = 5;
    hdma_table(0x20);
    const Digest base = frame();
    EXPECT_EQ(frame(), base) << "the same frame again";

    hdma_table(0x21);
    EXPECT_NE(frame(), base) << "one HDMA data byte";
    hdma_table(0x20);

    machine->abiFrameCounter = 6;
    EXPECT_NE(frame(), base) << "the frame counter";
    machine->abiFrameCounter = 5;

    ppu->extraRightCur = 9;
    EXPECT_NE(frame(), base) << "a margin";
    ppu->extraRightCur = 8;

    // Everything else the frame touches leaves it alone: subscribers, callbacks, a view, a packet, a
    // suppressed channel's data, the surface's earlier content and the machine's generation.
    g_qv_runner_event_mask = ~0ull;
    request.line_callback = [](void *, const QvPpuScanoutLineContext *) {};
    request.irq_callback = [](void *, uint32) {};
    machine->vIrqEnabled = true;
    machine->vTimer = 100;
    std::unique_ptr<QvPpuBgPacket> packet(new QvPpuBgPacket);
    request.background_packet = packet.get();
    DmaChannel &other = machine->dma->channel[1];
    other = machine->dma->channel[0];
    other.bAdr = 0x0E;
    request.hdma_suppress_mask = 0x02;
    for (uint32 &p : main_surface) p = 0xFFFFFFFF;
    machine->abiLifetimeGeneration += 7;
    std::vector<uint32> view_pixels(64 * 352);
    QvPpuBackgroundViewRequest view{};
    view.struct_size = sizeof view;
    view.width = 64;
    view.pixels = view_pixels.data();
    view.pitch_bytes = 256;
    view.pixel_byte_size = view_pixels.size() * 4;
    clear_renderer_registers();
    ASSERT_EQ(scanout(&view), QV_RESULT_OK);
    EXPECT_EQ(digest(), base);
}

TEST_F(PpuDigest, PictureOutsideTheSurfaceGetsNoDigest) {
    // No side margin and 264 pixels a row: an apron of 4, so a left margin of 8 starts left of the row.
    ppu->extraLeftRight = 0;
    bind_surfaces(264 * 4, kRows);
    margins(8, 0, 0, 0);
    memset(&result.presentation, 0x77, sizeof result.presentation);
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(result.flags & QV_PPU_SCANOUT_PRESENTATION_DIGEST_READY, 0u);
    EXPECT_EQ(result.presentation.struct_size, 72u);
    EXPECT_EQ(result.presentation.schema_version, 0x77777777u) << "the other fields are left alone";
    EXPECT_EQ(result.presentation.sha256[0], 0x77);

    margins(4, 0, 0, 0);
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_NE(result.flags & QV_PPU_SCANOUT_PRESENTATION_DIGEST_READY, 0u) << "a margin of 4 fits the apron";
}

TEST_F(PpuDigest, WithoutTheRequestFlagThePresentationIsNotTouched) {
    request.flags = 0;
    memset(&result.presentation, 0x77, sizeof result.presentation);
    ASSERT_EQ(scanout(), QV_RESULT_OK);
    EXPECT_EQ(result.flags & QV_PPU_SCANOUT_PRESENTATION_DIGEST_READY, 0u);
    EXPECT_EQ(result.presentation.struct_size, 0x77777777u);
}

}  // namespace
