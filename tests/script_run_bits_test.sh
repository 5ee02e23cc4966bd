#!/usr/bin/env bash
# Every file of the tree that starts with "#!" can be run by its name, as the
# README calls the scripts and checkers: git keeps the run bit of each.
#   script_run_bits_test.sh SOURCE_ROOT
set -euo pipefail
cd "$1"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: nothing to check"
  exit 77
fi
missing=()
# the first two bytes read by the shell itself: a process per file made the
# check take a minute on a loaded machine
export LC_ALL=C
while IFS= read -r -d '' entry; do
  mode=${entry%% *}
  [ "$mode" = 100755 ] && continue
  file=${entry#*$'\t'}
  [ -f "$file" ] || continue
  first=
  IFS= read -r -n 2 -d '' first < "$file" 2>/dev/null || true
  if [ "$first" = "#!" ]; then missing+=("$file"); fi
done < <(git ls-files -s -z)
if [ ${#missing[@]} -gt 0 ]; then
  printf 'starts with #! but git has no run bit for it (git update-index --chmod=+x): %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "every script has its run bit"
