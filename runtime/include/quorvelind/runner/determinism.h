/* Determinism witnesses the runner can take of a running machine: the semantic state digest. */
#ifndef QUORVELIND_RUNNER_DETERMINISM_H
#define QUORVELIND_RUNNER_DETERMINISM_H

#include "quorvelind/game/types.h"
#include "quorvelind/runner/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The schema of the byte stream that the semantic digest hashes. Digests of one schema are compared across
 * runs and stored in replay checkpoints. */
#define QV_SEMANTIC_DIGEST_SCHEMA_VERSION 4u

typedef struct QvSemanticDigestRequest {
    uint32 struct_size;         /* at least 24 */
    uint32 flags;               /* 0 */
    uint64 lifetime_generation; /* the machine lifetime the digest is about */
    uint64 reserved;            /* 0 */
} QvSemanticDigestRequest;

QV_STATIC_ASSERT(sizeof(QvSemanticDigestRequest) == 24, "QvSemanticDigestRequest size");
QV_STATIC_ASSERT(offsetof(QvSemanticDigestRequest, lifetime_generation) == 8,
                 "QvSemanticDigestRequest.lifetime_generation");

/* Once the request passed its checks, lifetime_generation and frame_counter are the machine's, whatever
 * the answer, so a refused request shows which lifetime answered it. */
typedef struct QvSemanticDigestResult {
    uint32 struct_size; /* at least 64; stamped 64 */
    uint32 flags;       /* 0 */
    uint64 lifetime_generation;
    uint64 frame_counter;  /* the machine's own frame counter */
    uint32 schema_version; /* QV_SEMANTIC_DIGEST_SCHEMA_VERSION after a digest, else 0 */
    uint32 reserved;
    uint8 sha256[32]; /* all zero unless a digest was made */
} QvSemanticDigestResult;

QV_STATIC_ASSERT(sizeof(QvSemanticDigestResult) == 64, "QvSemanticDigestResult size");
QV_STATIC_ASSERT(offsetof(QvSemanticDigestResult, frame_counter) == 16,
                 "QvSemanticDigestResult.frame_counter");
QV_STATIC_ASSERT(offsetof(QvSemanticDigestResult, schema_version) == 24,
                 "QvSemanticDigestResult.schema_version");
QV_STATIC_ASSERT(offsetof(QvSemanticDigestResult, sha256) == 32, "QvSemanticDigestResult.sha256");

/* Runner table entry 46. */
QvResult qv_runner_query_semantic_digest(QvRunnerHandle *runner, const QvSemanticDigestRequest *request,
                                         QvSemanticDigestResult *result);

#ifdef __cplusplus
}
#endif

#endif
