/* A game-side translation unit: the installed headers compile and the library links. */
#include <stdio.h>

#include "quorvelind/game.h"
#include "quorvelind/game/cpu.h"
#include "quorvelind/game/runtime.h"
#include "quorvelind/runner/api.h"
#include "quorvelind/runner/events.h"

int main(void) {
    if (sizeof(CpuState) != 32 || sizeof(QvRunnerEvent) != 144 || sizeof(RtlGameModule) != 56) return 1;
    puts("consumer: ok");
    return 0;
}
