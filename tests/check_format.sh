#!/usr/bin/env bash
# The format check checks files also in a tree without git (as unpacked from
# `git archive`): it passes on formatted files, names a file that is not
# formatted, and fails when it finds nothing to check.
#   check_format.sh <source dir>
set -euo pipefail
src=$1
. "$src/scripts/shell-lib.sh"
shell_test_setup check-format
tree=$tmp/tree
mkdir -p "$tree/scripts" "$tree/src" "$tree/build/x"
cp "$src/scripts/check-format.sh" "$tree/scripts/"
cp "$src/.clang-format" "$src/src/functions.h" "$tree/"
cp "$src/src/functions.cpp" "$tree/src/"
# A build directory's files are not the tree's.
printf 'int  x;\n' >"$tree/build/x/generated.cpp"
export GIT_CEILING_DIRECTORIES=$tmp

out=$(bash "$tree/scripts/check-format.sh" 2>&1) || fail "formatted tree refused: $out"
grep -q "all 2 C++ files" <<<"$out" || fail "expected two files checked: $out"

printf 'int  x;\n' >"$tree/src/bad.cpp"
if out=$(bash "$tree/scripts/check-format.sh" 2>&1); then fail "unformatted file passed: $out"; fi
grep -q "src/bad.cpp" <<<"$out" || fail "the unformatted file is not named: $out"

rm "$tree"/src/*.cpp "$tree/functions.h"
if out=$(bash "$tree/scripts/check-format.sh" 2>&1); then fail "an empty tree passed: $out"; fi
grep -q "found no C++ file" <<<"$out" || fail "no reason given: $out"
echo "ok: the check works without git"
