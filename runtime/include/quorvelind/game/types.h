/* Fixed-width names and the result code shared by every game-facing and runner-facing header. */
#ifndef QUORVELIND_GAME_TYPES_H
#define QUORVELIND_GAME_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;

/* Result of game registration, of every runner service and provider and of the replay streams. */
typedef uint32 QvResult;
enum {
    QV_RESULT_OK = 0,
    QV_RESULT_INVALID_ARGUMENT =
        1,                     /* null argument, record too short, value out of range, reserved field set */
    QV_RESULT_UNSUPPORTED = 2, /* unrecognised ABI version or capability bit */
    QV_RESULT_UNAVAILABLE = 3, /* machine part missing, or a writer failed */
    QV_RESULT_STALE_VIEW = 4,  /* request names another machine lifetime */
    QV_RESULT_PENDING = 5,     /* not finished yet */
    QV_RESULT_BUSY = 6         /* may not run now */
};

/* Opaque to the game and to runner clients; the runtime's services read it as the machine itself. */
typedef struct QvRunnerHandle QvRunnerHandle;

#ifdef __cplusplus
}
#endif

#endif
