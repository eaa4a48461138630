#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-release/ (override with BUILD_DIR),
# packed by cpack. Install it with: sudo apt install ./build-release/brondel_<version>_<arch>.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRONDEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/brondel_*.deb
(cd "$build" && cpack -G DEB)
ls "$build"/brondel_*.deb
