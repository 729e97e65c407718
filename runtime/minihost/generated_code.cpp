// Stand-in for what the generated game code defines for the dispatcher: its dispatch table. Empty here;
// tests and benchmarks point both globals at tables of their own.
#include "quorvelind/game/cpu.h"

extern "C" {
const RecompDispatchEntry *g_dispatch_table = nullptr;
uint32 g_dispatch_table_count = 0;
}
