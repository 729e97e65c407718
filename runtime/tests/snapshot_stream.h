// A memory stream behind the snapshot visitor, as the emulation core's top-level snapshot routine would
// provide one: saving appends, loading consumes, and a load past the end (or past a set failure point)
// sets `failed` and moves nothing.
#pragma once

#include <stddef.h>
#include <string.h>

#include <vector>

#include "snes/saveload.h"

struct SnapshotStream {
    SaveLoadInfo info{};  // first, so the callback can find the stream from the visitor
    std::vector<uint8> bytes;
    size_t position = 0;
    size_t fail_after = SIZE_MAX;  // a load that would pass this many bytes fails
    size_t calls = 0;

    static void move(SaveLoadInfo *info, void *data, size_t count) {
        SnapshotStream *s = reinterpret_cast<SnapshotStream *>(info);
        ++s->calls;
        if (info->failed) return;
        if (info->saving) {
            const uint8 *p = static_cast<const uint8 *>(data);
            s->bytes.insert(s->bytes.end(), p, p + count);
            return;
        }
        if (s->position + count > s->bytes.size() || s->position + count > s->fail_after) {
            info->failed = true;
            return;
        }
        memcpy(data, s->bytes.data() + s->position, count);
        s->position += count;
    }

    static SnapshotStream saver(bool portable) {
        SnapshotStream s;
        s.info.func = move;
        s.info.saving = true;
        s.info.portable = portable;
        return s;
    }

    static SnapshotStream loader(std::vector<uint8> bytes, bool portable) {
        SnapshotStream s;
        s.info.func = move;
        s.info.saving = false;
        s.info.portable = portable;
        s.bytes = std::move(bytes);
        return s;
    }
};
