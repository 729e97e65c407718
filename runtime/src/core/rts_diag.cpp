// Reports of an RTS dispatch site whose popped target has no usable generated body; the site falls
// back to a generic return, so each occurrence is worth a line.
#include <stdio.h>

#include "quorvelind/game/generated_support.h"
#include "quorvelind/game/trace.h"

extern "C" void qv_rts_dispatch_width(const CpuState *cpu, uint32 site, uint16 target) {
    fprintf(stderr,
            "[rts_dispatch_width] site=$%06X popped target=$%04X: runtime m=%d x=%d has no decoded body -> "
            "generic return (refused wrong-width goto)\n",
            site, target, cpu->m_flag, cpu->x_flag);
}

extern "C" void qv_rts_dispatch_miss(const CpuState *cpu, uint32 site, uint16 target) {
    fprintf(stderr,
            "[rts_dispatch_miss] site=$%06X popped target=$%04X (UNREGISTERED -> generic return; add to "
            "rts_dispatch) S=$%04X m=%d x=%d\n",
            site, target, cpu->S, cpu->m_flag, cpu->x_flag);
}
