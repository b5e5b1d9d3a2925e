#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the viewer need,
# but only those that are missing. Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail

packages=(cmake g++ make ccache pkgconf qtbase5-dev libqt5charts5-dev libcpp-httplib-dev xvfb xauth
          fonts-dejavu-core tzdata "$@")

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
        sudo=(sudo)
    else
        echo "missing packages: ${missing[*]}; run as root or install them first" >&2
        exit 1
    fi
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_install() {
    "${sudo[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}"
}
if ! apt_install; then
    "${sudo[@]}" apt-get update -q -o DPkg::Lock::Timeout=300
    apt_install
fi
