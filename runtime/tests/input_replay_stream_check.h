// What no stream may make the replay reader do, checked for one stream held in memory. Shared by the
// bounded mutation test and the libFuzzer target, so it uses no test framework.
#pragma once

#include <stddef.h>

#include "quorvelind/game/types.h"

enum class ReplayOutcome { HeaderRefused, Refused, Accepted };

struct ReplayCheck {
    const char *fault;  // null when every check held
    ReplayOutcome outcome;
    size_t records;  // records handed out before the end
};

// Reads the stream from begin to the reader's last answer. Bit i of busy_requests makes read request i
// (i < 64) answer QV_RESULT_BUSY without taking anything, to drive the retry paths. Checks that:
// - every answer is one of the stream's codes (QV_RESULT_BUSY only when one was injected), and a failed or
//   finished reader keeps its answer without asking for more data;
// - the number of next calls is bounded by the stream's length, so the reader cannot loop;
// - every read asks for 1 to 128 bytes and lands in a buffer that holds them (under ASan), and the output
//   records are written within their extent and left alone where nothing arrived;
// - every record handed out follows the format (consecutive ordinals from the start, at most one
//   checkpoint per frame naming it, button words and flags in range, absent digests zero);
// - an accepted stream was consumed whole and is exactly what the writer writes for the same records.
ReplayCheck check_replay_stream(const uint8 *data, size_t size, uint64 busy_requests);
