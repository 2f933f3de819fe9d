#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$here/build" -DOXA_BUILD_TESTS=OFF -DOXA_BUILD_BENCH=OFF
if [ ! -x "$here/build/src/OXA_Linkdeck" ]; then
    echo "The build left no program at $here/build/src/OXA_Linkdeck." >&2
    exit 1
fi
exec "$here/build/src/OXA_Linkdeck" "$@"
