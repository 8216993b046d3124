#!/usr/bin/env bash
# Sets everything up and runs the whole test suite with CTest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -n "${CI:-}" ]; then export V9X_CMAKE_ARGS="${V9X_CMAKE_ARGS:-} -DV9X_WERROR=ON"; fi
"$root/scripts/setup.sh"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" "$@"
