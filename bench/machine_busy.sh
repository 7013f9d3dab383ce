#!/bin/bash
# The whole machine's busy CPU time while a command runs, from /proc/stat:
# user, nice, system, irq and softirq of every core, so that the kernel's
# write-back threads count as well as the command's own threads. With
# --sync, a `sync` after the command is timed and counted too: the work a
# command leaves to the write-back shows there.
#
#   bench/machine_busy.sh [--sync] [--rounds N] [--fresh DIR] -- COMMAND [ARG ...]
#
# --fresh DIR empties DIR (and syncs) before each round, untimed. Prints each
# round's wall seconds (command, then sync) and busy seconds, then medians.
set -euo pipefail

sync_after=0
rounds=5
fresh=""
while [ $# -gt 0 ]; do
    case "$1" in
        --sync) sync_after=1 ;;
        --rounds) rounds=$2; shift ;;
        --fresh) fresh=$2; shift ;;
        --) shift; break ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done
[ $# -gt 0 ] || { echo "no command given" >&2; exit 2; }

hz=$(getconf CLK_TCK)
busy() { awk '/^cpu /{print $2 + $3 + $4 + $7 + $8}' /proc/stat; }
now() { date +%s.%N; }

walls=() totals=() busies=()
for ((r = 1; r <= rounds; r++)); do
    if [ -n "$fresh" ]; then
        # Moved aside, then removed after the round: deleting many files
        # inside the timed part would be timed too.
        [ -e "$fresh" ] && mv "$fresh" "$fresh.old.$r"
        mkdir -p "$fresh"
    fi
    sync
    sleep 0.3
    b0=$(busy) t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    [ "$sync_after" = 1 ] && sync
    t2=$(now) b1=$(busy)
    wall=$(echo "$t1 - $t0" | bc) total=$(echo "$t2 - $t0" | bc)
    used=$(echo "scale=2; ($b1 - $b0) / $hz" | bc)
    printf 'round %d: wall %.3f s, with sync %.3f s, machine busy %.2f s\n' "$r" "$wall" "$total" "$used"
    walls+=("$wall") totals+=("$total") busies+=("$used")
    [ -n "$fresh" ] && rm -rf "$fresh.old.$r"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
printf 'median: wall %.3f s, with sync %.3f s, machine busy %.2f s\n' \
    "$(median "${walls[@]}")" "$(median "${totals[@]}")" "$(median "${busies[@]}")"
