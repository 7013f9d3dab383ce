#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# checks) in build-fuzz and runs each for a bounded time on a copy of its
# seed corpus. New inputs go to fuzz/corpus-found/<target>/ (not kept in
# git); crash files to build-fuzz/artifacts/<target>/. Exits non-zero when a
# target found a crash.
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   targets to run (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
targets=(${FUZZ_TARGETS:-reader_fuzz search_fuzz extract_fuzz roundtrip_fuzz stream_fuzz rff_fuzz archive_fuzz zip_fuzz art_fuzz palette_fuzz map_fuzz sound_fuzz png_import_fuzz lookup_fuzz midi_fuzz})
build=$root/build-fuzz

missing=()
command -v clang++ >/dev/null || missing+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMORVEX_GUI=OFF -DMORVEX_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzzer}"

# The targets write files for every input: keep them in memory when we can.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
# Leaks count as findings too; a failed report would hide the real one.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
crashed=0
for t in "${targets[@]}"; do
  seeds=$(mktemp -d)
  cp "$root/fuzz/corpus/$t/." "$seeds/" -r
  found=$root/fuzz/corpus-found/$t
  artifacts=$build/artifacts/$t
  log=$build/$t.log
  mkdir -p "$found" "$artifacts"
  echo "== $t: ${seconds}s (log: $log)"
  rc=0
  "$build/bin/${t}_fuzzer" "$found" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 || rc=$?
  rm -rf "$seeds"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  crashes=$(find "$artifacts" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ "$rc" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    crashed=1
    tail -n 40 "$log"
    line="$t: ${runs:-?} executions, FOUND $crashes crash file(s) in $artifacts (exit $rc)"
  else
    line="$t: ${runs:-?} executions, no crash"
  fi
  echo "$line"
  summary+=("$line")
done

echo
echo "== fuzz summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit $crashed
