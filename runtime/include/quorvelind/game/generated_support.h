/* Support for generated code at the sites a translation could not settle: width history, traps and
 * deduplicated warnings. Every report goes to standard error; none of them changes the emulated machine.
 * The width-check switches and the mismatch reports are in game/cpu.h, beside the inline checks of the
 * call and return boundaries that use them. Below them, the game side's support routines: SHA-256,
 * packed data look-up and BPS patching. */
#ifndef QUORVELIND_GAME_GENERATED_SUPPORT_H
#define QUORVELIND_GAME_GENERATED_SUPPORT_H

#include "quorvelind/game/cpu.h"
#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_qv_mx_history_enabled;
/* A substring of function names that arms the one-shot name trap; null = off. */
extern const char *g_qv_trap_function;

/* Per-address history of the widths a function was entered with. */
void qv_mx_history_record(uint32 pc24, int m, int x);
uint32 qv_mx_history_count(uint32 pc24, int m, int x);
void qv_mx_history_dump(void);

/* Traps and warnings; each key is reported once. The warnings answer RECOMP_RETURN_NORMAL so that an
 * unresolved site can return their result directly. */
void qv_entry_trap_function(CpuState *cpu, const char *function_name, uint32 pc24);
void qv_garbage_variant_trap(CpuState *cpu, const char *function_name, uint32 pc24);
RecompReturn qv_dispatch_oob_warn(CpuState *cpu, uint32 site_pc24, uint16 index_value);
RecompReturn qv_unresolved_indirect_jump(CpuState *cpu, uint32 site_pc24);
RecompReturn qv_unresolved_stub_warn(CpuState *cpu, uint32 target_pc24, const char *function_name);
RecompReturn qv_missing_mx_variant_warn(CpuState *cpu, uint32 target_pc24, uint8 requested_m,
                                        uint8 requested_x, const char *function_name);
RecompReturn qv_unresolved_goto_warn(CpuState *cpu, uint32 source_pc24, uint32 target_pc24,
                                     const char *function_name, const char *target_label);

/* One line each, neither deduplicated nor preceded by the CPU line. */
void qv_rts_dispatch_width(const CpuState *cpu, uint32 site, uint16 target);
void qv_rts_dispatch_miss(const CpuState *cpu, uint32 site, uint16 target);

/* Clears the width history, the X-transition ring, the out-of-range and trap tables, the name trap and
 * the stack-trace state; the garbage-variant table and the stack provenance arrays are kept. */
void qv_diagnostic_reset(void);
unsigned qv_diagnostic_trap_warning_count(void);

/* SHA-256 of length bytes into the 32 bytes at out. False, writing nothing, when out is null or data is
 * null with a non-zero length; null data with length 0 is the empty message. */
bool qv_support_sha256(const void *data, size_t length, uint8 *out);
/* A read-only byte span. Not found is {null, 0}; a found item may be empty (non-null ptr, size 0). */
typedef struct MemBlk {
    const uint8 *ptr;
    size_t size;
} MemBlk;

QV_STATIC_ASSERT(offsetof(MemBlk, ptr) == 0, "MemBlk.ptr");
QV_STATIC_ASSERT(offsetof(MemBlk, size) == 8, "MemBlk.size");
QV_STATIC_ASSERT(sizeof(MemBlk) == 16, "MemBlk size");

/* Item number index of an offset-table blob (after its remap table, when it has one), as a span inside
 * the blob. Layout, little-endian: the offset table from byte 0, the item data, an optional remap table,
 * then a 16-bit trailer (bit 15: 16-bit offsets, bit 14: remap table, bits 0-11: the item count, or with a
 * remap table the highest remap index while the count is the 16-bit word before the trailer). Each offset
 * is the end of its item measured from the end of the offset table; the last item runs to the data end. */
MemBlk FindIndexInMemblk(MemBlk data, size_t index);
/* The byte that belongs to console address addr in an address-range blob: a 16-bit range count b, b
 * ascending 24-bit start addresses, b 24-bit data offsets in the blob. The last range starting at or below
 * addr answers with its offset + (addr - start); null below the first range or outside the blob. */
const uint8 *FindAddrInMemblk(MemBlk data, uint32 addr);

/* The largest target a BPS patch may declare, far above any cartridge image: a patch of a few dozen bytes
 * could otherwise declare gigabytes and have them allocated and filled before any check could fail. */
#define QV_BPS_MAX_TARGET_SIZE (256u * 1024u * 1024u)

/* Applies a BPS patch ("BPS1") to source and returns the target as a heap buffer that the caller
 * releases with free(), its length in *output_size. Every read stays within the three buffers and all
 * three CRC-32 values must match; a declared target above QV_BPS_MAX_TARGET_SIZE is refused before
 * anything is allocated. Any failure returns null with *output_size 0 (a null output_size returns null and
 * writes nothing). An empty target comes back as a one-byte buffer. */
uint8 *ApplyBps(const uint8 *source, size_t source_size, const uint8 *patch, size_t patch_size,
                size_t *output_size);

#ifdef __cplusplus
}
#endif

#endif
