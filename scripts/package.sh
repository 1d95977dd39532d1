#!/usr/bin/env bash
# Builds the Debian package: a release build in build-package/ (or the folder given as $1), then CPack.
# Prints the path of the .deb on standard output. Further arguments go to CMake, for example
# -DTIDELOOM_VERSION=1.0.5 for a package that offers itself as a newer release.
#
#   scripts/package.sh [FOLDER [CMAKE OPTIONS...]]
#   scripts/package.sh --reuse FOLDER     packs an existing build folder as it is configured (the test
#                                         command packs the build its other tests ran on)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --reuse ]; then
    dir=${2:?usage: scripts/package.sh --reuse FOLDER}
    [ -f "$dir/CMakeCache.txt" ] || { echo "package: $dir is not a configured build folder" >&2; exit 2; }
else
    dir=${1:-build-package}
    shift || true
    scripts/setup.sh
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
fi
ninja -C "$dir" -j"$(nproc)" >&2
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >&2)
ls "$PWD/$dir"/tideloom-player_*.deb
