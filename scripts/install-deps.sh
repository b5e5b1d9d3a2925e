#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the viewer need,
# but only those that are missing. Works on Debian 12 and Debian 13.
# Usage: scripts/install-deps.sh [--qt6] [--fuzz] [--package] [--chromium] [extra packages...]
#   --qt6      Qt 6 development packages, for a build with -DQUILLRUN_QT_MAJOR=6
#   --fuzz     clang with its sanitizer and libFuzzer runtime
#   --package  what building and checking the .deb files needs (build-essential, which
#              dpkg-buildpackage checks for, debhelper, dpkg-dev, help2man,
#              lintian, and systemd for systemd-analyze)
#   --chromium the browser that checks the report's page, where the release has it
#              (about 100 MB); without it that test skips
#   --promtool the checker of the exporter's alert rules, taken out of the release's
#              prometheus package into /usr/local/bin (the server itself is neither
#              installed nor started); without it that test skips
set -euo pipefail

packages=(cmake g++ make ccache pkgconf qtbase5-dev libqt5charts5-dev libboost-dev libssl-dev
          libyaml-cpp-dev libcrypt-dev openssl xvfb xauth x11-xserver-utils fonts-dejavu-core tzdata
          zlib1g-dev)
want_fuzz=false
want_chromium=false
want_promtool=false
for arg in "$@"; do
    case $arg in
    --qt6)
        # Qt 6 Charts' CMake package asks for Qt 6 OpenGL, whose CMake files Debian 12
        # keeps in a package of their own.
        packages+=(qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev)
        ;;
    --fuzz) want_fuzz=true ;;
    --package) packages+=(build-essential debhelper dpkg-dev help2man lintian systemd) ;;
    --chromium) want_chromium=true ;;
    --promtool) want_promtool=true ;;
    -*)
        echo "install-deps.sh: unknown option $arg" >&2
        exit 2
        ;;
    *) packages+=("$arg") ;;
    esac
done

sudo=()
if [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
apt_get() {
    "${sudo[@]}" apt-get -q -o DPkg::Lock::Timeout=300 "$@"
}
updated=false
apt_update_once() {
    $updated || apt_get update
    updated=true
}

# Whether the release's package lists know a package at all.
known() {
    [[ -n $(apt-cache show --no-all-versions "$1" 2>/dev/null | head -n 1) ]]
}

if $want_fuzz; then
    packages+=(clang)
    # The runtime (libFuzzer and the sanitizers) of the release's default clang comes with
    # a versioned package; the libclang-rt-dev metapackage names it on Debian 12 and 13.
    # Without it, ask the installed clang for its major version.
    if ! known libclang-rt-dev; then
        apt_update_once
    fi
    if known libclang-rt-dev; then
        packages+=(libclang-rt-dev)
    elif command -v clang >/dev/null; then
        major=$(clang -dumpversion | cut -d. -f1)
        packages+=("libclang-rt-$major-dev")
    else
        echo "install-deps.sh: neither libclang-rt-dev nor clang is known; install clang first" >&2
        exit 1
    fi
fi

if $want_chromium && ! command -v chromium >/dev/null; then
    known chromium || apt_update_once
    if known chromium; then
        packages+=(chromium)
    else
        echo "install-deps.sh: no chromium package in this release; the browser check skips" >&2
    fi
fi

# promtool is one static program inside the prometheus package, whose installation would
# also set up and start a monitoring server: only that program is unpacked.
if $want_promtool && ! command -v promtool >/dev/null; then
    known prometheus || apt_update_once
    if ! known prometheus; then
        echo "install-deps.sh: no prometheus package in this release; the alert rules check skips" >&2
    elif [[ $(id -u) -ne 0 && ${#sudo[@]} -eq 0 ]]; then
        echo "install-deps.sh: promtool needs root to go into /usr/local/bin; the alert rules check skips" >&2
    else
        work=$(mktemp -d)
        (cd "$work" && apt_get download prometheus >/dev/null \
            && dpkg-deb --fsys-tarfile prometheus_*.deb | tar -x ./usr/bin/promtool) \
            && "${sudo[@]}" install -m 0755 "$work/usr/bin/promtool" /usr/local/bin/promtool \
            || echo "install-deps.sh: could not unpack promtool; the alert rules check skips" >&2
        rm -rf "$work"
    fi
fi

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 && ${#sudo[@]} -eq 0 ]]; then
    echo "missing packages: ${missing[*]}; run as root or install them first" >&2
    exit 1
fi

echo "installing: ${missing[*]}"
if ! apt_get install -y --no-install-recommends "${missing[@]}"; then
    apt_update_once
    apt_get install -y --no-install-recommends "${missing[@]}"
fi
