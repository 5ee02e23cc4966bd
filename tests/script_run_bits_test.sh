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
while IFS= read -r -d '' entry; do
  mode=${entry%% *}
  file=${entry#*$'\t'}
  [ -f "$file" ] || continue
  if [ "$(head -c 2 "$file" | tr -d '\000')" = "#!" ] && [ "$mode" != 100755 ]; then missing+=("$file"); fi
done < <(git ls-files -s -z)
if [ ${#missing[@]} -gt 0 ]; then
  printf 'starts with #! but git has no run bit for it (git update-index --chmod=+x): %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "every script has its run bit"
