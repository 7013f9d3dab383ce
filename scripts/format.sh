#!/usr/bin/env bash
# Formats every C++ source of the tree in place with the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
find app cli content engine platform ui tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format -i --style=file
