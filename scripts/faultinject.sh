#!/usr/bin/env bash
# Runs morvex-grp under strace with a fault injected at every occurrence of
# every file system call it makes after start-up: an I/O error (EIO), a full
# disk (ENOSPC), and SIGKILL on entry to the call. Each run starts from the
# same files and is checked:
#   - exit 0 only with exactly the files a clean run gives;
#   - a failure leaves every older file byte-identical (a new output may be
#     whole, never partial); a group save leaves the older group, except when
#     what failed is the sync of the folder after the rename (or, for a row
#     written in place, the sync of that row), which must say so;
#   - after a kill every file is older, whole or absent, and a second run
#     completes the work;
#   - no hidden file remains, except one when killed between the link of a
#     replacement under its hidden name and its rename, which the second run
#     removes (its process is gone).
# A group save's trace must also show the data synced before the new file
# takes its name and the folder synced after; a row written in place (the
# third column 2) shows the row's write, then its sync, and no name change.
#
# Usage: scripts/faultinject.sh [--quick] [--only NAME] [MORVEX-GRP]
#   --quick   a bounded subset: an I/O error and a kill (no full disk) at
#             every name change and at every fifth occurrence of other calls
#   --only    one scenario of the table below
# Exit status: 0 when every run ends as described, 1 on any other ending
# (each one printed), 77 when strace is missing or cannot trace here.
set -uo pipefail

quick=0
only=""
bin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --only) only="$2"; shift ;;
    *) bin="$1" ;;
  esac
  shift
done
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${bin:-$here/build/bin/morvex-grp}")"
[ -x "$bin" ] || { echo "no morvex-grp at $bin" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 77; }
strace -qq -o /dev/null true 2>/dev/null || { echo "strace cannot trace here" >&2; exit 77; }
# LeakSanitizer cannot run under ptrace and aborts at exit; a sanitizer
# build's leaks are the other tests' to find.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# The scenarios: NAME|SETUP|GROUP-SAVE|COMMAND, the command run in the
# prepared folder. GROUP-SAVE=1 for commands that save a group (durable, and
# a failure must keep the older group). A new command is one more line.
scenarios=(
  "create-new|base|1|create out/MOD.GRP in/A.DAT in/B.DAT in/C.DAT"
  "create-replace|older-group|1|create out/MOD.GRP in/A.DAT in/B.DAT in/C.DAT"
  "create-through-link|linked-group|1|create out/MOD.GRP in/A.DAT in/B.DAT in/C.DAT"
  "create-many|many|1|create out/MOD.GRP in/E01.DAT in/E02.DAT in/E03.DAT in/B.DAT in/E04.DAT in/C.DAT in/E05.DAT in/A.DAT -j 3"
  "extract-new|base|0|extract G.GRP -C out"
  "extract-overwrite|older-outputs|0|extract G.GRP -C out --overwrite"
  "extract-keep|older-outputs|0|extract G.GRP -C out"
  "extract-many|many|0|extract M.GRP -C out -j 3 --overwrite"
  "extract-many-new|many-new|0|extract M.GRP -C out -j 2"
  "add|mod-group|1|add out/MOD.GRP in/D.DAT"
  "remove|mod-group|1|remove out/MOD.GRP B.DAT"
  "rename|mod-group|2|rename out/MOD.GRP B.DAT E.DAT"
)

# The file system calls faults go into; start-up (the loader) is skipped.
fs_calls="openat,open,creat,close,read,pread64,write,pwrite64,lseek,fstat,newfstatat,statx,lstat,stat,access,faccessat,faccessat2,copy_file_range,sendfile,fsync,fdatasync,syncfs,ftruncate,fchmod,fchown,linkat,link,renameat,renameat2,rename,unlinkat,unlink,getdents64,readlink,readlinkat,mkdir,mkdirat"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvex-faults-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Setups, each into folder $1 (links are relative, so a copy keeps them).
setup_base() {
  mkdir -p "$1/in" "$1/out" "$1/elsewhere"
  printf 'alpha bytes' >"$1/in/A.DAT"
  head -c 70000 /dev/zero | tr '\0' 'b' >"$1/in/B.DAT"
  : >"$1/in/C.DAT"
  printf 'D' >"$1/in/D.DAT"
  (cd "$1" && "$bin" create G.GRP in/A.DAT in/B.DAT in/C.DAT) || exit 2
}
setup_many() {
  setup_base "$1"
  local i
  for i in 01 02 03 04 05 06 07 08 09 10 11 12; do printf 'entry %s' "$i" >"$1/in/E$i.DAT"; done
  (cd "$1" && "$bin" create M.GRP in/E*.DAT in/B.DAT) || exit 2
  printf 'older E05' >"$1/out/E05.DAT"
}
setup_many-new() { setup_many "$1"; rm "$1/out/E05.DAT"; }
setup_older-group() { setup_base "$1"; printf 'KenSilverman older group' >"$1/out/MOD.GRP"; }
setup_mod-group() { setup_base "$1"; cp "$1/G.GRP" "$1/out/MOD.GRP"; }
setup_linked-group() {
  setup_base "$1"
  printf 'KenSilverman older group' >"$1/elsewhere/REAL.GRP"
  ln -s ../elsewhere/REAL.GRP "$1/out/MOD.GRP"
}
setup_older-outputs() {
  setup_base "$1"
  printf 'older A, longer than the entry' >"$1/out/A.DAT"
  printf 'older B' >"$1/out/B.DAT"
  printf 'not theirs to change' >"$1/elsewhere/target.txt"
  ln -s ../elsewhere/target.txt "$1/out/C.DAT"
}

# Loads array $1 with one entry per file or link under folder $2: the path,
# then its kind and content hash or link text. Two processes, for speed.
declare -A old new now
load() {
  local -n into=$1
  into=()
  local a b c
  while read -r a b c; do
    if [ "$a" = L ]; then into["$b"]="L $c"; else into["$b"]="F $a"; fi
  done < <(cd "$2" && find . -mindepth 1 \( -type l -printf 'L %p %l\n' \) -o \( -type f -exec sha256sum {} + \))
}

runs=0
faults=0
declare -A outcome

fault() { # fault SCENARIO SPEC TEXT
  faults=$((faults + 1))
  echo "FAULT $1 [$2]: $3"
}

# Checks folder $1 after a run. Sets `hidden` to the number of hidden files
# left. Prints faults; returns 1 on one.
check_files() { # check_files SCENARIO SPEC MODE(ok|failed|killed) ALLOW-HIDDEN
  local name="$1" spec="$2" mode="$3" allow_hidden="$4" bad=0 p base
  hidden=0
  load now "$S"
  for p in "${!now[@]}"; do
    base="${p##*/}"
    if [ -z "${old[$p]+x}" ] && [ "${base:0:1}" = "." ]; then
      hidden=$((hidden + 1))
      if [ "$allow_hidden" != 1 ] || [ "$hidden" -gt 1 ]; then
        fault "$name" "$spec" "hidden file left: $p"; bad=1
      fi
      continue
    fi
    case "$mode" in
      ok) [ "${now[$p]}" = "${new[$p]-}" ] || { fault "$name" "$spec" "exit 0 with wrong file $p"; bad=1; } ;;
      *)
        if [ "${now[$p]}" != "${old[$p]-}" ] && [ "${now[$p]}" != "${new[$p]-}" ]; then
          fault "$name" "$spec" "$p is neither the older file nor the whole new one"; bad=1
        fi ;;
    esac
  done
  for p in "${!old[@]}"; do
    [ -n "${now[$p]+x}" ] || { fault "$name" "$spec" "older file lost: $p"; bad=1; }
  done
  if [ "$mode" = ok ]; then
    for p in "${!new[@]}"; do
      [ -n "${now[$p]+x}" ] || { fault "$name" "$spec" "exit 0 without $p"; bad=1; }
    done
  fi
  return $bad
}

# Whether every file is already as a clean run leaves it.
all_new() {
  local p
  for p in "${!new[@]}"; do
    [ "${now[$p]-}" = "${new[$p]}" ] || return 1
  done
  return 0
}

# Whether every file of a group save is the older one.
group_kept() {
  local p
  for p in "${!now[@]}"; do
    case "$p" in ./in/* | ./G.GRP) continue ;; esac
    [ "${now[$p]}" = "${old[$p]-}" ] || return 1
  done
  return 0
}

for row in "${scenarios[@]}"; do
  IFS='|' read -r name setup groupsave cmd <<<"$row"
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  T="$work/$name.template"
  S="$work/run"
  "setup_$setup" "$T"
  load old "$T"
  read -r -a args <<<"$cmd"

  # A clean run gives the files every run is held to, and its trace the
  # calls to inject into.
  rm -rf "$S" && cp -a "$T" "$S"
  # Threads are traced too (-f); strace counts a call's occurrences per
  # thread, so each line is numbered within its own thread, and a fault
  # given by that number strikes the same occurrence of every thread.
  (cd "$S" && strace -f -qq -o "$work/trace.raw" -e trace="$fs_calls" "$bin" "${args[@]}" >/dev/null 2>"$work/clean.err")
  clean_code=$?
  awk -v nth="$work/nth" '
    { pid = $1; sub(/^[0-9]+ +/, "") }
    /^(<\.\.\.|\+\+\+|---)/ { next }
    { call = $0; sub(/\(.*/, "", call); print; print ++seen[pid " " call] > nth }' "$work/trace.raw" >"$work/trace"
  load new "$S"
  start=$(grep -n -m1 -E '"(G\.GRP|M\.GRP|out|in/|elsewhere)' "$work/trace" | cut -d: -f1)
  [ -n "$start" ] || { echo "no work in the trace of $name" >&2; exit 2; }

  if [ "$groupsave" = 1 ]; then
    # Data synced before the first name change, the folder after the last.
    awk -v start="$start" '
      NR < start { next }
      /^(linkat|rename|renameat|renameat2)\(/ { if (!first) first = NR; last = NR }
      /^fsync\(/ { if (!first) before = 1; else if (NR > last) after = 1 }
      END { exit !(first && before && after) }' "$work/trace" ||
      fault "$name" "clean run" "the trace does not sync the data before the rename and the folder after it"
  elif [ "$groupsave" = 2 ]; then
    awk -v start="$start" '
      NR < start { next }
      /^(linkat|rename|renameat|renameat2)\(/ { named = 1 }
      /^pwrite64\(/ { wrote = 1 }
      /^fdatasync\(/ { if (wrote) synced = 1 }
      END { exit !(wrote && synced && !named) }' "$work/trace" ||
      fault "$name" "clean run" "the trace does not write the row in place and then sync it"
  fi

  # Occurrences per call: those before `start` belong to start-up.
  # Each is marked "late" when it comes after the last name change.
  last=$(grep -n -E '^(linkat|rename|renameat|renameat2)\(' "$work/trace" | tail -1 | cut -d: -f1)
  mapfile -t points < <(awk -v start="$start" -v last="${last:-0}" -v quick="$quick" -v nth="$work/nth" '
    { call = $0; sub(/\(.*/, "", call); getline k < nth }
    NR >= start && call != "" {
      n[call]++
      if (!quick || call ~ /^(linkat|rename|renameat2)$/ || n[call] % 5 == 1) print call " " k " " (NR > last)
    }' "$work/trace")

  for point in "${points[@]}"; do
    read -r call k late <<<"$point"
    faults_to_try="EIO ENOSPC KILL"
    [ "$quick" = 0 ] || faults_to_try="EIO KILL"
    for how in $faults_to_try; do
      if [ "$how" = KILL ]; then inject="$call:signal=KILL:when=$k"; else inject="$call:error=$how:when=$k"; fi
      spec="$how at $call #$k"
      runs=$((runs + 1))
      S="$work/run$runs"
      cp -a "$T" "$S"
      # The braces keep the shell's own note of a killed job out of the log.
      { (cd "$S" && exec strace -f -qq -o /dev/null -e trace="$call" -e inject="$inject" "$bin" "${args[@]}" >/dev/null 2>"$work/err"); code=$?; } 2>/dev/null
      if [ "$code" -eq 0 ]; then
        check_files "$name" "$spec" ok 0 && outcome["exit 0, exact"]=$((${outcome["exit 0, exact"]:-0} + 1))
      elif [ "$code" -ne 137 ]; then
        if check_files "$name" "$spec" failed 0; then
          if [ "$groupsave" = 0 ] || group_kept; then
            outcome["failed, older files kept"]=$((${outcome["failed, older files kept"]:-0} + 1))
          elif [ "$groupsave" = 2 ]; then
            all_new && grep -q 'the new name is in place but may not survive a power loss' "$work/err" ||
              fault "$name" "$spec" "a failed row sync does not leave the new row and say so: $(head -1 "$work/err")"
            outcome["failed syncing the row written in place, said so"]=$((${outcome["failed syncing the row written in place, said so"]:-0} + 1))
          elif [ "$late" = 1 ]; then
            [ -z "$last" ] || grep -q 'the new file is in place but may not survive a power loss' "$work/err" ||
              fault "$name" "$spec" "a failure after the rename does not say the new group is in place: $(head -1 "$work/err")"
            outcome["failed syncing the folder after the rename"]=$((${outcome["failed syncing the folder after the rename"]:-0} + 1))
          else
            fault "$name" "$spec" "a failed group save changed the older group"
          fi
        fi
      else
        case "$call" in close | rename | renameat | renameat2) allow=1 ;; *) allow=0 ;; esac
        check_files "$name" "$spec" killed "$allow" || continue
        # An edit killed once its group has taken its name is done: running
        # it again would rightly find nothing left to rename or remove.
        if [ "$groupsave" != 0 ] && [ "$hidden" -eq 0 ] && all_new; then
          outcome["killed after the new group took its name"]=$((${outcome["killed after the new group took its name"]:-0} + 1))
          continue
        fi
        left=$hidden
        (cd "$S" && "$bin" "${args[@]}" >/dev/null 2>"$work/err2")
        again=$?
        # The second run may keep what the first one finished.
        grep -v -x -F -f "$work/clean.err" "$work/err2" | grep -v -q 'exists; kept' &&
          fault "$name" "$spec" "the second run failed: $(head -1 "$work/err2")"
        if [ "$again" -ne 0 ] && [ "$again" -ne 2 ]; then
          fault "$name" "$spec" "the second run ended with $again"
        fi
        check_files "$name" "$spec, second run" ok 0 || continue
        if [ "$left" -gt 0 ]; then
          outcome["killed between link and rename, its hidden file removed by the second run"]=$((${outcome["killed between link and rename, its hidden file removed by the second run"]:-0} + 1))
        else
          outcome["killed, files whole or absent, second run completed"]=$((${outcome["killed, files whole or absent, second run completed"]:-0} + 1))
        fi
      fi
    done
  done
  rm -rf "$work"/run*
  echo "$name: ${#points[@]} call occurrences after start-up, clean exit $clean_code"
done

echo "runs: $runs"
for k in "${!outcome[@]}"; do
  printf '  %5d  %s\n' "${outcome[$k]}" "$k"
done
echo "faults: $faults"
[ "$faults" -eq 0 ]
