/* The widescreen scene renderer: an object the runner or a tool creates to render caller-described scene
 * frames into surfaces of its own. */
#ifndef QUORVELIND_RUNNER_SCENE_RENDERER_H
#define QUORVELIND_RUNNER_SCENE_RENDERER_H

#include "quorvelind/game/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QvSceneRenderer;

#ifdef __cplusplus
}
#endif

#endif
