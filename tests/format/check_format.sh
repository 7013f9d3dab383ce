#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it with the
# project's .clang-format, and names each such file with the first lines that
# differ. Fix with: clang-format -i FILE (or scripts/format.sh for the tree).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
command -v clang-format >/dev/null || { echo "clang-format is missing (scripts/deps.sh installs it)"; exit 1; }
bad=0
while IFS= read -r -d '' f; do
  if ! out=$(clang-format --style=file "$f" | diff -u "$f" - ); then
    echo "$f is not formatted:"; echo "$out" | sed -n '3,12p'; bad=1
  fi
done < <(find app cli content engine platform ui tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
exit $bad
