// Stand-in for what the generated game code defines for the dispatcher. A game defines its table as a
// const array; tests and benchmarks install tables of their own, so the stand-in keeps writable storage
// and gives it the table's symbol name.
#include "minihost.h"

extern "C" {
RecompDispatchEntry minihost_dispatch_entries[MINIHOST_DISPATCH_CAPACITY];
uint32 g_dispatch_table_count = 0;
}

// The runtime sees a const array, as it does in a game; the bytes behind it are the storage above.
asm(".globl g_dispatch_table\n\t.set g_dispatch_table, minihost_dispatch_entries");
