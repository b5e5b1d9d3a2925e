#!/usr/bin/env bash
# Builds the three Debian packages of the Qt 5 build with debhelper (packaging/debian):
#   quillrun           the viewer, its desktop entry, icons, AppStream data and manual page
#   quillrun-tools     quillrun-report and quillrun-simlog with their manual pages
#   quillrun-exporter  the exporter as a service (unit, user, /etc/default/quillrun-exporter)
# and checks them: lintian must report neither errors nor warnings, the tools and the exporter
# must depend on no graphical library, the exporter must carry its defaults file as a conffile,
# and systemd-analyze must find nothing wrong in the unit. Installs what that needs first
# (scripts/install-deps.sh --package). The manual pages of the command-line tools are
# generated from their --help by help2man at build time.
# Usage: scripts/package.sh [build-dir]   (default build); the packages land in <build-dir>/deb.
#   QUILLRUN_DEB_VERSION  package as this version rather than the changelog's newest (a
#                         changelog entry is added to the copy packaged; for upgrade checks)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build}")

scripts/install-deps.sh --package
scripts/build.sh "$build" >/dev/null

# debhelper works in a folder that holds debian/ and writes the packages beside it: a fresh
# copy under the build tree leaves the sources untouched.
out=$build/deb
rm -rf "$out"
mkdir -p "$out/src"
cp -a packaging/debian "$out/src/debian"
if [[ -n ${QUILLRUN_DEB_VERSION:-} ]]; then
    {
        printf 'quillrun (%s) unstable; urgency=medium\n\n' "$QUILLRUN_DEB_VERSION"
        printf '  * Rebuilt as %s.\n\n' "$QUILLRUN_DEB_VERSION"
        printf ' -- %s  %s\n\n' "$(sed -n 's/^Maintainer: //p' packaging/debian/control)" \
            "$(date -R)"
        cat packaging/debian/changelog
    } >"$out/src/debian/changelog"
fi
if ! (cd "$out/src" && QUILLRUN_BUILD_DIR=$build DEB_BUILD_OPTIONS=noddebs \
    dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1); then
    tail -n 40 "$out/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed (all of it in $out/build.log)" >&2
    exit 1
fi
debs=("$out"/*.deb)
printf '%s\n' "${debs[@]}"
lintian --fail-on error,warning "${debs[@]}"

fail() {
    echo "package.sh: $*" >&2
    exit 1
}
deb_of() {
    local deb
    deb=$(ls "$out/$1"_*.deb) || fail "no package $1"
    echo "$deb"
}
# The packages a package depends on, one a line, alternatives included, versions left out.
depends_of() {
    dpkg-deb -f "$(deb_of "$1")" Depends Pre-Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g; /^$/d'
}
# Debian 13 names the Qt libraries with a t64 suffix (the 64-bit time_t transition).
graphical='^(libqt[56](widgets|gui|charts|opengl)[56](t64)?|libx11-6|libgl1|libopengl0)$'
depends_of quillrun | grep -Eq "$graphical" || fail "quillrun depends on no Qt Widgets: $(depends_of quillrun | xargs)"
for package in quillrun-tools quillrun-exporter; do
    depends_of "$package" | grep -Eq '^libqt5core5(a|t64)$' || fail "$package does not depend on Qt Core"
    if gui=$(depends_of "$package" | grep -E "$graphical"); then
        fail "$package depends on graphical libraries: $(echo "$gui" | xargs)"
    fi
done

exporter=$(deb_of quillrun-exporter)
dpkg-deb --info "$exporter" conffiles | grep -qx /etc/default/quillrun-exporter \
    || fail "/etc/default/quillrun-exporter is not a conffile of quillrun-exporter"
# The unit as it is shipped, but for the program's path: the binary is checked where the
# package was unpacked rather than in /usr/bin, which may hold another one or none.
if command -v systemd-analyze >/dev/null; then
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg-deb --extract "$exporter" "$root/pkg"
    unit=$(find "$root/pkg" -name quillrun-exporter.service -path '*/systemd/system/*')
    [[ -n $unit ]] || fail "quillrun-exporter has no quillrun-exporter.service"
    sed "s|^ExecStart=/usr/bin/quillrun-exporter |ExecStart=$root/pkg/usr/bin/quillrun-exporter |" \
        "$unit" >"$root/quillrun-exporter.service"
    grep -q "^ExecStart=$root/pkg/" "$root/quillrun-exporter.service" \
        || fail "the unit does not start /usr/bin/quillrun-exporter"
    verify=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no \
        "$root/quillrun-exporter.service" 2>&1) || fail "systemd-analyze verify: $verify"
    [[ -z $verify ]] || fail "systemd-analyze verify: $verify"
else
    echo "systemd-analyze not found (Debian package systemd): the unit is not verified"
fi
