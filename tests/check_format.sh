#!/bin/sh
# Checks that every C++ file of the tree is formatted as .clang-format says (Google base style,
# 100 columns), with Debian's clang-format-14, so that the result does not depend on the
# machine's clang-format version. Names each file that differs; exit 1 when there is one.
#   tests/check_format.sh          check
#   tests/check_format.sh --fix    reformat the files in place instead
set -eu
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || { echo "$format is missing (tests/install_deps.sh)"; exit 1; }
[ -f .clang-format ] || { echo "no .clang-format at the root"; exit 1; }
# The files git tracks; without git (a source archive, or no git program), the tree's files
# beside the build folders.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  files=$(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
else
  files=$(find . \( -path ./build -o -path ./.git \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print | sed 's|^\./||' |
    LC_ALL=C sort)
fi
[ -n "$files" ] || { echo "no C++ files found"; exit 1; }
if [ "${1:-}" = "--fix" ]; then
  echo "$files" | xargs "$format" -i --style=file
  exit 0
fi
bad=""
for f in $files; do
  if ! "$format" --dry-run --Werror --style=file "$f" >/dev/null 2>&1; then bad="$bad $f"; fi
done
if [ -n "$bad" ]; then
  echo "Not formatted as .clang-format says (tests/check_format.sh --fix):"
  for f in $bad; do echo "  $f"; done
  exit 1
fi
echo "All C++ files are formatted."
