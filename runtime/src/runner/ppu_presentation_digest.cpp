// The presentation digest: SHA-256 over the visible frame of the main surface (the picture with its current
// margins), preceded by a fixed domain string and the frame's description, so that pictures compare between
// runs. Every field is hashed as little-endian bytes.
#include <bit>
#include <stdint.h>
#include <string.h>

#include "runner/ppu_scanout_internal.h"
#include "support/sha256.h"

namespace quorvelind {

namespace {

// The rows are hashed straight from the surface: its XRGB8888 words already sit in memory as the
// little-endian bytes the digest is defined over.
static_assert(std::endian::native == std::endian::little, "surface words are hashed as stored");

constexpr char kDomain[] = "quorvelind-presentation-v1";
constexpr size_t kDomainLength = sizeof kDomain - 1;  // no terminator

void put16(uint8 *&p, uint16 v) {
    p[0] = (uint8)v;
    p[1] = (uint8)(v >> 8);
    p += 2;
}

void put32(uint8 *&p, uint32 v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8)(v >> (8 * i));
    p += 4;
}

void put64(uint8 *&p, uint64 v) {
    for (int i = 0; i < 8; ++i) p[i] = (uint8)(v >> (8 * i));
    p += 8;
}

}  // namespace

bool capture_presentation_digest(const Snes *machine, QvPpuPresentationDigest *digest) {
    digest->struct_size = sizeof(QvPpuPresentationDigest);
    const Ppu *ppu = machine->ppu;
    if (ppu->renderBuffer == nullptr || ppu->renderPitch == 0) return false;

    // Signed 64-bit throughout: the column can fall left of the row, and a large pitch must not wrap.
    const int64_t row_pixels = ppu->renderPitch / 4;
    const int64_t x =
        (int64_t)ppu->extraLeftRight - ppu->extraLeftCur + PpuSurfaceApron(ppu, ppu->renderPitch);
    const int64_t width = (int64_t)ppu->extraLeftCur + 256 + ppu->extraRightCur;
    const int64_t height = PpuRenderedHeight(ppu);
    if (x < 0 || width > row_pixels || x + width > row_pixels || height > (int64_t)ppu->renderHeight)
        return false;

    uint8 head[kDomainLength + 4 + 8 + 4 + 4 + 4 + 4 * 2];
    uint8 *p = head;
    memcpy(p, kDomain, kDomainLength);
    p += kDomainLength;
    put32(p, QV_PPU_PRESENTATION_SCHEMA_VERSION);
    put64(p, machine->abiFrameCounter);
    put32(p, QV_PPU_PRESENTATION_PIXEL_XRGB8888_LE);
    put32(p, (uint32)width);
    put32(p, (uint32)height);
    put16(p, ppu->extraLeftCur);
    put16(p, ppu->extraRightCur);
    put16(p, ppu->extraTopCur);
    put16(p, ppu->extraBottomCur);

    Sha256Context sha;
    sha256_init(&sha);
    sha256_update(&sha, head, sizeof head);
    for (int64_t r = 0; r < height; ++r)
        sha256_update(&sha, ppu->renderBuffer + (size_t)r * ppu->renderPitch + (size_t)x * 4,
                      (size_t)width * 4);
    sha256_final(&sha, digest->sha256);

    digest->schema_version = QV_PPU_PRESENTATION_SCHEMA_VERSION;
    digest->frame_counter = machine->abiFrameCounter;
    digest->width_pixels = (uint32)width;
    digest->height_pixels = (uint32)height;
    digest->margin_left_pixels = ppu->extraLeftCur;
    digest->margin_right_pixels = ppu->extraRightCur;
    digest->margin_top_pixels = ppu->extraTopCur;
    digest->margin_bottom_pixels = ppu->extraBottomCur;
    digest->pixel_format = QV_PPU_PRESENTATION_PIXEL_XRGB8888_LE;
    return true;
}

}  // namespace quorvelind
