#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as .clang-format says;
# lists the ones that are not (clang-format -i FILE formats one).
#   bash scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bad=()
while IFS= read -r -d '' file; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done < <(git ls-files -z '*.cpp' '*.h' '*.h.in')
if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted with .clang-format (clang-format -i FILE):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "Formatting: every C++ file follows .clang-format."
