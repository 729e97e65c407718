#!/usr/bin/env bash
# The shipped archive exports the C names of its interfaces and nothing else: every other defined global
# symbol is a C++ helper inside the runtime's own namespace, so a game build's own names cannot collide
# with the runtime's internals. Instantiations of the standard library's templates (emitted with vague
# linkage in unoptimised builds) are the standard library's own names, and the type descriptors of function
# types are what clang's UndefinedBehaviorSanitizer emits to check indirect calls: both are left aside.
set -euo pipefail
archive=$1
bad=$(nm -g --defined-only "$archive" | awk 'NF == 3 { print $3 }' | grep '^_Z' |
  grep -Ev '^_ZNK?10quorvelind|^_ZNK?St|^_ZSt|^_ZNK?9__gnu_cxx|^_ZT[IS]F' || true)
if [[ -n "$bad" ]]; then
  echo "C++ symbols outside namespace quorvelind:" >&2
  c++filt <<<"$bad" >&2
  exit 1
fi
