// The one emulated machine and its register block, published by machine start-up and cleared by shut-down.
#include "snes/snes.h"

extern "C" {
Snes *g_snes;
Cpu *g_snes_cpu;
}
