// The audio shadow's verifier: judges a candidate mix against the canonical output. The runtime defines it
// (rt-shadowjudge).
#pragma once

#include "quorvelind/game/types.h"
