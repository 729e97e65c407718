// The machine's own 65816 register block: power-on values, the status byte and the snapshot record.
#include "snes/cpu.h"

#include <stdlib.h>
#include <string.h>

#include "snes/little_endian.h"
#include "snes/saveload.h"

namespace {

// The legacy record: the fields in declaration order and width, little-endian words, one byte per flag,
// then a filler byte that is always written as 0 and ignored on load.
constexpr size_t kLegacyRecordSize = 24;

// The nine flags in record order.
bool *flag_fields(Cpu *cpu, size_t i) {
    bool *const fields[9] = {&cpu->c, &cpu->z,  &cpu->v,  &cpu->n, &cpu->i,
                             &cpu->d, &cpu->xf, &cpu->mf, &cpu->e};
    return fields[i];
}

void pack_legacy(Cpu *cpu, uint8 *record) {
    const uint16 words[6] = {cpu->a, cpu->x, cpu->y, cpu->sp, cpu->pc, cpu->dp};
    for (size_t i = 0; i < 6; ++i) quorvelind::store_le16(record + 2 * i, words[i]);
    record[12] = cpu->k;
    record[13] = cpu->db;
    for (size_t i = 0; i < 9; ++i) record[14 + i] = *flag_fields(cpu, i) ? 1 : 0;
    record[23] = 0;
}

void unpack_legacy(Cpu *cpu, const uint8 *record) {
    uint16 *const words[6] = {&cpu->a, &cpu->x, &cpu->y, &cpu->sp, &cpu->pc, &cpu->dp};
    for (size_t i = 0; i < 6; ++i) *words[i] = quorvelind::load_le16(record + 2 * i);
    cpu->k = record[12];
    cpu->db = record[13];
    for (size_t i = 0; i < 9; ++i) *flag_fields(cpu, i) = record[14 + i] != 0;
}

void visit_portable(Cpu *cpu, SaveLoadInfo *info) {
    uint16 *const words[6] = {&cpu->a, &cpu->x, &cpu->y, &cpu->sp, &cpu->pc, &cpu->dp};
    for (uint16 *word : words) saveload_u16(info, word);
    saveload_u8(info, &cpu->k);
    saveload_u8(info, &cpu->db);
    for (size_t i = 0; i < 9; ++i) saveload_bool(info, flag_fields(cpu, i));
}

}  // namespace

extern "C" {

Cpu *cpu_init(void) {
    return static_cast<Cpu *>(calloc(1, sizeof(Cpu)));
}

void cpu_free(Cpu *cpu) {
    free(cpu);
}

void cpu_reset(Cpu *cpu) {
    if (cpu == nullptr) return;
    cpu->a = cpu->x = cpu->y = cpu->pc = cpu->dp = 0;
    cpu->sp = 0x0100;
    cpu->k = cpu->db = 0;
    cpu->c = cpu->z = cpu->v = cpu->n = cpu->d = false;
    cpu->i = cpu->xf = cpu->mf = cpu->e = true;
}

uint8 cpu_getFlags(Cpu *cpu) {
    if (cpu == nullptr) return 0;
    return (uint8)(cpu->n << 7 | cpu->v << 6 | cpu->mf << 5 | cpu->xf << 4 | cpu->d << 3 | cpu->i << 2 |
                   cpu->z << 1 | cpu->c);
}

void cpu_setFlags(Cpu *cpu, uint8 value) {
    if (cpu == nullptr) return;
    cpu->n = value & 0x80;
    cpu->v = value & 0x40;
    cpu->mf = value & 0x20;
    cpu->xf = value & 0x10;
    cpu->d = value & 0x08;
    cpu->i = value & 0x04;
    cpu->z = value & 0x02;
    cpu->c = value & 0x01;
    if (cpu->e) {
        // Emulation mode: 8-bit registers and the stack in page 1, whatever the byte said.
        cpu->mf = cpu->xf = true;
        cpu->sp = (uint16)(0x0100 | (cpu->sp & 0xFF));
        cpu->x &= 0xFF;
        cpu->y &= 0xFF;
    } else if (cpu->xf) {
        // 8-bit index registers lose their high bytes; an 8-bit accumulator keeps its hidden high byte.
        cpu->x &= 0xFF;
        cpu->y &= 0xFF;
    }
}

// Both forms load into a copy and take it only when the whole record arrived, so a failed load changes
// nothing. The legacy form calls the callback without looking at `failed`: the callback moves nothing then.
void cpu_saveload(Cpu *cpu, SaveLoadInfo *info) {
    if (cpu == nullptr || info == nullptr || info->func == nullptr) return;
    if (!info->portable) {
        uint8 record[kLegacyRecordSize];
        pack_legacy(cpu, record);
        info->func(info, record, sizeof record);
        if (!info->saving && !info->failed) unpack_legacy(cpu, record);
        return;
    }
    Cpu copy = *cpu;
    visit_portable(&copy, info);
    if (!info->saving && !info->failed) *cpu = copy;
}

}  // extern "C"
