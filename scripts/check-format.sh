#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as .clang-format says;
# lists the ones that are not (clang-format -i FILE formats one).
#   bash scripts/check-format.sh
# In a git checkout the files are the ones git tracks; in a tree without git
# (unpacked from `git archive`) they are found on disk, build directories
# left out. A check that finds no file to check fails: it has checked nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
list_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z '*.cpp' '*.h' '*.h.in'
    else
        find . \( -path './build*' -o -path './.git' -o -path './run' \) -prune -o -type f \
            \( -name '*.cpp' -o -name '*.h' -o -name '*.h.in' \) -print0
    fi
}
bad=()
checked=0
while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done < <(list_files)
if [ $checked = 0 ]; then
    echo "check-format: found no C++ file to check in $(pwd)" >&2
    exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted with .clang-format (clang-format -i FILE):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "Formatting: all $checked C++ files follow .clang-format."
