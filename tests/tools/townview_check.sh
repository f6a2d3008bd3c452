#!/bin/sh
# Runs townview on an input script and checks its printed lines: every
# "# expect REGEX" line of the script must match a printed line, in order
# (each after the one the expectation before it matched), byte by byte. A
# line "# options ..." of the script gives townview's options.
#   townview_check.sh TOWNVIEW SCRIPT
set -eu
tool=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
options=$(sed -n 's/^# options //p' "$script" | head -n 1)
cd "$work"
# shellcheck disable=SC2086 # the options are words
XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work ZARNE_INPUT_SCRIPT=$script "$tool" $options > out.txt 2> err.txt || {
  echo "townview ended with $?" >&2
  cat err.txt out.txt >&2
  exit 1
}
from=0
fail=0
grep '^# expect ' "$script" | sed 's/^# expect //' > expect.txt
while IFS= read -r re; do
  hit=$(tail -n +$((from + 1)) out.txt | LC_ALL=C grep -a -n -E -m 1 -e "$re" | cut -d: -f1 || true)
  if [ -z "$hit" ]; then
    echo "no line after line $from matches: $re" >&2
    fail=1
    break
  fi
  from=$((from + hit))
done < expect.txt
[ "$fail" = 0 ] || cat out.txt >&2
exit $fail
