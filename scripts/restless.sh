#!/usr/bin/env bash
# Runs the random user long, in the sanitizer build (build-asan): seeds 1 to
# SEEDS, EVENTS events each, windows offscreen, at the lowest priority.
# A failing seed prints itself and its last events; replay one seed with
#   MORVEX_RESTLESS_SEEDS=N MORVEX_RESTLESS_EVENTS=E build-asan/bin/ui_tests --gtest_filter='Restless.*'
#   scripts/restless.sh [SEEDS [EVENTS [FIRST]]]   (defaults 20, 2000, 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seeds=${1:-20}
events=${2:-2000}
first=${3:-1}
build=$root/build-asan
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_SANITIZE=ON >/dev/null
nice -n 19 cmake --build "$build" -j2 --target ui_tests
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export MORVEX_RESTLESS_SEEDS="$first-$((first + seeds - 1))"
export MORVEX_RESTLESS_EVENTS=$events
exec nice -n 19 "$build/bin/ui_tests" --gtest_filter='Restless.*'
