/* CRC-32 with the reflected IEEE 802.3 polynomial 0xEDB88320. */
#ifndef QUORVELIND_SUPPORT_CRC32_H
#define QUORVELIND_SUPPORT_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The raw reflected register after len more bytes, without inversion on entry or exit. */
uint32_t crc32_update(uint32_t state, const uint8_t *data, size_t len);
/* The standard CRC-32 of the buffer (register from 0xFFFFFFFF, result complemented); 0 for len 0. */
uint32_t crc32_compute(const uint8_t *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif
