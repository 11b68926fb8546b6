#!/usr/bin/env bash
# Formats the project's own C++ sources with the repository's .clang-format (clang-format-22).
#   scripts/format.sh           rewrites the files that differ, in place
#   scripts/format.sh --check   writes nothing: lists the files that differ and exits 1 if there are any
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/format.sh [--check]" >&2; exit 2; }
check=false
case $# in
  0) ;;
  1) [ "$1" = "--check" ] || usage; check=true ;;
  *) usage ;;
esac

clang_format=${CLANG_FORMAT:-clang-format-22}
if ! command -v "$clang_format" >/dev/null; then
  echo "format: $clang_format not found (scripts/setup.sh --tests installs it)" >&2
  exit 2
fi

# The project's own code, and only that: every .cpp and .h under these folders that git tracks or would track.
folders=(engine plugin app tools tests bench cmake packaging)
files=()
while IFS= read -r f; do
  [ -f "$f" ] && files+=("$f")
done < <(git ls-files --cached --others --exclude-standard -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}" | sort -u)

differing=()
for f in "${files[@]}"; do
  if ! "$clang_format" --style=file "$f" | cmp -s - "$f"; then
    differing+=("$f")
  fi
done

if $check; then
  if [ ${#differing[@]} -gt 0 ]; then
    printf '%s\n' "${differing[@]}"
    echo "format: ${#differing[@]} of ${#files[@]} files differ from .clang-format; scripts/format.sh rewrites them" >&2
    exit 1
  fi
  echo "format: all ${#files[@]} files match .clang-format" >&2
  exit 0
fi

for f in "${differing[@]}"; do
  "$clang_format" --style=file -i "$f"
  echo "formatted $f"
done
echo "format: ${#differing[@]} of ${#files[@]} files rewritten" >&2
