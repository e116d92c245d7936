#!/usr/bin/env bash
# The example generator as a user runs it: its help writes nothing, an
# unknown option is refused, and a folder it is given gets the very files
# that ship in examples/patch.
set -euo pipefail
generator=$1
shipped=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

for flag in -h --help; do
  "$generator" "$flag" > help.txt
  grep -q '^usage: make_patch_example \[folder\]' help.txt
  [ ! -e "$flag" ] || { echo "'$flag' made a folder"; exit 1; }
done
status=0
"$generator" --frobnicate 2> refused.txt || status=$?
[ "$status" -eq 2 ] || { echo "an unknown option exited $status"; exit 1; }
grep -q "unknown option '--frobnicate'" refused.txt
[ ! -e --frobnicate ]

"$generator" out > /dev/null
cmp out/scalp.obj "$shipped/scalp.obj"
cmp out/patch.groom "$shipped/patch.groom"
echo "the generator writes the shipped example"
