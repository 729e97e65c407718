#!/usr/bin/env bash
# The shipped archive exports the C names of its interfaces and nothing else: every other defined global
# symbol is a C++ helper inside the runtime's own namespace, so a game build's own names cannot collide
# with the runtime's internals.
set -euo pipefail
archive=$1
bad=$(nm -g --defined-only "$archive" | awk 'NF == 3 { print $3 }' | grep '^_Z' | grep -Ev '^_ZNK?10quorvelind' || true)
if [[ -n "$bad" ]]; then
  echo "C++ symbols outside namespace quorvelind:" >&2
  c++filt <<<"$bad" >&2
  exit 1
fi
