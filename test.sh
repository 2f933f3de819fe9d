#!/usr/bin/env bash
# Installs what is missing, builds the program with its tests and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$here/build-tests" "$@"
cd "$here/build-tests"
ctest --output-on-failure -j"$(nproc)"
