#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$here/build" -DOXA_BUILD_TESTS=OFF -DOXA_BUILD_BENCH=OFF
if [ -x "$here/build/src/OXA_Linkdeck" ]; then
    exec "$here/build/src/OXA_Linkdeck" "$@"
fi
echo "Built the libraries; the program's window is not part of this build yet."
