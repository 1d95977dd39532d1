#!/usr/bin/env bash
# Checks the Debian package: builds it with scripts/package.sh into build-package/ (or takes the .deb
# given as $1), then runs the package tests against it. Extra arguments go to pytest.
#
#   tests/package/run.sh [DEB] [pytest arguments...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -ge 1 ] && [[ $1 == *.deb ]]; then
    deb=$(realpath "$1")
    shift
else
    deb=$("$here/../../scripts/package.sh" build-package)
fi
for tool in dpkg-deb lintian desktop-file-validate appstreamcli gtk-launch Xvfb xdotool xprop dbus-run-session readelf hardening-check; do
    command -v "$tool" >/dev/null || { echo "package tests: missing $tool (run scripts/setup.sh)" >&2; exit 2; }
done
cd "$here"
TIDELOOM_PACKAGE_DEB=$deb exec /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@"
