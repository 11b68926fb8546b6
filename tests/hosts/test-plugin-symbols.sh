#!/usr/bin/env bash
# Every plug-in binary must resolve all its symbols with the libraries it names: a host would refuse
# it otherwise. Debian's JUCE leaves the FLAC and Vorbis codecs out of its sources, so whatever codec
# code a binary contains must find the system libraries; the codec libraries it links are listed.
# Usage: test-plugin-symbols.sh <plug-in .so>...
set -euo pipefail
[ "$#" -gt 0 ] || { echo "usage: $0 <plug-in .so>..."; exit 2; }

failed=0
for binary in "$@"; do
  [ -f "$binary" ] || { echo "FAIL: no binary at $binary"; failed=1; continue; }
  report="$(ldd -r "$binary" 2>&1)"
  if grep -qE "undefined symbol|not found" <<<"$report"; then
    echo "FAIL: $binary leaves symbols or libraries unresolved:"
    grep -E "undefined symbol|not found" <<<"$report" | sed 's/^/  /'
    failed=1
    continue
  fi
  codecs="$(grep -oE "lib(FLAC|vorbis|vorbisenc|vorbisfile|ogg)\.so[.0-9]*" <<<"$report" | sort -u | tr '\n' ' ' || true)"
  echo "ok: $(basename "$binary") resolves every symbol; codec libraries linked: ${codecs:-none needed}"
done
exit "$failed"
