#!/usr/bin/env bash
# Prints, one a line, what bash's completion of the installed morvex-grp
# offers for a command line whose last word is being completed:
#   complete.sh PREFIX WORD...        (the last WORD may be empty)
# It runs an interactive bash in a pseudo terminal (script(1)), with the
# system's bash-completion and the installed completion file, as a user's
# shell has them.
set -euo pipefail
prefix=$1
shift
words=$(printf '%q ' morvex-grp "$@")
inner=$(cat <<INNER
source /usr/share/bash-completion/bash_completion
source "$prefix/share/bash-completion/completions/morvex-grp"
PATH="$prefix/bin:\$PATH"
COMP_WORDS=($words)
COMP_CWORD=\$(( \${#COMP_WORDS[@]} - 1 ))
[ "\${COMP_WORDS[COMP_CWORD]+set}" ] || COMP_WORDS[COMP_CWORD]=""
COMP_LINE="\${COMP_WORDS[*]}"
COMP_POINT=\${#COMP_LINE}
f=\$(complete -p morvex-grp | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
"\$f" morvex-grp "\${COMP_WORDS[COMP_CWORD]}" "\${COMP_WORDS[COMP_CWORD-1]}"
((\${#COMPREPLY[@]})) && printf '<%s>\n' "\${COMPREPLY[@]}" | LC_ALL=C sort
INNER
)
commands=$(mktemp)
trap 'rm -f "$commands"' EXIT
printf '%s\n' "$inner" >"$commands"
script -qec "bash --norc --noprofile -i $(printf '%q' "$commands")" /dev/null </dev/null | tr -d '\r' |
  sed -n 's/^<\(.*\)>$/\1/p'
