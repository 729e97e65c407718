/* Mutations of the running machine made from outside its own program. The runner core tracks them so that
 * a recorded or digested run shows where its state was changed by hand. */
#ifndef QUORVELIND_RUNNER_MUTATION_H
#define QUORVELIND_RUNNER_MUTATION_H

#include "quorvelind/game/types.h"
#include "quorvelind/runner/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runner core: told before a runtime service changes machine state on the runner's behalf. */
void qv_runner_note_mutation(struct Snes *machine);

#ifdef __cplusplus
}
#endif

#endif
