/* Determinism witnesses the runner can take of a running machine: the semantic state digest. */
#ifndef QUORVELIND_RUNNER_DETERMINISM_H
#define QUORVELIND_RUNNER_DETERMINISM_H

#include "quorvelind/game/types.h"
#include "quorvelind/runner/base.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QvSemanticDigestRequest;
struct QvSemanticDigestResult;

/* Runner table entry 46. */
QvResult qv_runner_query_semantic_digest(QvRunnerHandle *runner,
                                         const struct QvSemanticDigestRequest *request,
                                         struct QvSemanticDigestResult *result);

#ifdef __cplusplus
}
#endif

#endif
