#!/usr/bin/env bash
# Builds everything with address and undefined-behaviour checks in
# build-asan and runs the whole test suite there, windows offscreen. Extra
# arguments go to the cmake configure step (e.g. -DMORVEX_GUI=OFF to check
# the engine alone). Not part of ./test.sh: it is a slower, separate pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-asan
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_SANITIZE=ON "$@" >/dev/null
cmake --build "$build" -j2
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j2
