#!/usr/bin/env bash
# Installs the Debian packages that scripts/package.sh makes, each alone, in fresh minimal
# roots of a Debian release (debootstrap minbase: no Qt, no systemd), as an administrator
# would with `apt install ./….deb`, and checks what came and what the exporter's package
# does:
#   - each package: the packages it brought, and for quillrun-tools and quillrun-exporter
#     none of libqt5widgets5, libqt5gui5, libqt5charts5, libx11-6, libgl1 or their Qt 6
#     names;
#   - quillrun-exporter on a root without systemd: the user quillrun made by useradd, the
#     conffile in place, the unit's ExecStart run as quillrun with
#     /etc/default/quillrun-exporter read as systemd reads it (quillrun_log_up 0 while LOG is
#     empty, the seats of a small log once it is set), an upgrade to a higher version that
#     keeps the edited defaults, and a purge that leaves no file behind;
#   - quillrun-exporter on a root with systemd: the user made by systemd-sysusers, the
#     service enabled, systemd-analyze verify content with the unit, its exposure by
#     systemd-analyze security at or under exposure_ceiling, the installed exporter run with
#     the unit's sandbox settings by systemd-run and scraped (where systemd runs this
#     machine: not in a container, where it is skipped with a message), and the purge again.
# Needs root (debootstrap, chroot, mounts) and the network. The release's base root is made
# once under /tmp and reused; each check starts from a fresh copy. Takes a few minutes, so
# it is not part of ./test.sh.
# Usage: scripts/check-packages.sh [bookworm|trixie] [build-dir]   (default bookworm, build)
#   QUILLRUN_DEBS    a folder holding the three .deb files to check instead of building them
#   QUILLRUN_CHECKS  which checks, of "alone exporter systemd" (the default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:-bookworm}
build=$(realpath -m "${2:-build}")
base=/tmp/quillrun-bare-$suite-base
work=/tmp/quillrun-bare-$suite
cache=/tmp/quillrun-bare-$suite-archives

fail() {
    echo "check-packages.sh: FAILED: $*" >&2
    exit 1
}
[[ $(id -u) -eq 0 ]] || fail "run as root (debootstrap, chroot and mounts need it)"

if [[ -n ${QUILLRUN_DEBS:-} ]]; then
    debs=$(realpath "$QUILLRUN_DEBS")
else
    scripts/package.sh "$build" >/dev/null
    debs=$build/deb
fi
deb_of() {
    local deb
    deb=$(ls "$debs/$1"_*.deb 2>/dev/null) || fail "no $1 package in $debs"
    echo "$deb"
}

scripts/install-deps.sh debootstrap
if [[ ! -x $base/bin/bash ]]; then
    mirror=$(sed -n 's/^URIs: //p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    echo "debootstrap $suite into $base"
    rm -rf "$base"
    debootstrap --variant=minbase "$suite" "$base" "${mirror:-http://deb.debian.org/debian}" \
        >"$base.log" 2>&1 || fail "debootstrap (see $base.log)"
    chroot "$base" apt-get -q update >/dev/null
fi
mkdir -p "$work" "$cache"

root=
unmount() {
    [[ -n $root ]] || return 0
    for m in var/cache/apt/archives dev proc; do
        mountpoint -q "$root/$m" && umount -l "$root/$m"
    done
    return 0
}
trap unmount EXIT

# Removes a root, but never through a mount (a bound /dev or the apt archive of an earlier
# run that was killed): those are unmounted first, and a removal that would still cross one
# is refused.
remove_root() {
    local dir=$1 mounted
    [[ -e $dir ]] || return 0
    mapfile -t mounted < <(awk -v d="$dir/" 'index($2, d) == 1 {print $2}' /proc/mounts | sort -r)
    for m in "${mounted[@]}"; do umount -l "$m" || true; done
    if awk -v d="$dir/" 'index($2, d) == 1 {found = 1} END {exit !found}' /proc/mounts; then
        fail "$dir still has mounts; not removed"
    fi
    rm -rf "$dir"
}

# A fresh copy of the base root, with the packages to check in /tmp/debs and apt's
# downloads kept between copies.
fresh_root() {
    unmount
    root=$work/$1
    remove_root "$root"
    cp -a "$base" "$root"
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount --bind "$cache" "$root/var/cache/apt/archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mkdir -p "$root/tmp/debs"
    cp "$debs"/*.deb "$root/tmp/debs/"
}
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
apt_in_root() {
    in_root apt-get -q -y -o Dpkg::Use-Pty=0 "$@" >"$root/tmp/apt.log" 2>&1 \
        || { tail -n 30 "$root/tmp/apt.log" >&2; fail "apt-get $* in $root"; }
}
installed() {
    in_root dpkg-query -W -f '${binary:Package}\n' | sort
}
# Every path on the root's file system but the package manager's own records and caches, and
# /run, which a running machine holds in memory (systemd-analyze leaves a file there).
file_list() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
        -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache \
        -o -path ./var/log \) -prune -o -print | sort)
}

graphical='^(libqt5(widgets|gui|charts)5|libqt6(widgets|gui|charts)6|libx11-6|libgl1)(:.*)?$'
# Installs one package alone and says what came with it. With "snapshot", what apt would
# bring along is installed first and the root's file list kept in before_files, so that a
# later purge can be held against a root that differs only by the package itself.
before_files=
install_alone() {
    local package=$1 deb before after
    deb=/tmp/debs/$(basename "$(deb_of "$package")")
    before=$(installed)
    if [[ ${2-} == snapshot ]]; then
        in_root apt-get -s -q install "$deb" >"$root/tmp/simulated" 2>&1 \
            || { cat "$root/tmp/simulated" >&2; fail "apt-get -s install $deb"; }
        mapfile -t along < <(sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$root/tmp/simulated" | grep -vx "$package")
        ((${#along[@]} == 0)) || apt_in_root install "${along[@]}"
        before_files=$(file_list)
    fi
    apt_in_root install "$deb"
    after=$(installed)
    comm -13 <(echo "$before") <(echo "$after") >"$root/tmp/came"
    local size
    size=$(in_root dpkg-query -W -f '${binary:Package} ${Installed-Size}\n' |
        awk 'NR==FNR {came[$1]; next} ($1 in came) {kb += $2} END {printf "%.1f", kb / 1024}' \
            "$root/tmp/came" -)
    echo "$package: $(wc -l <"$root/tmp/came") packages, ${size} MB installed:" \
        "$(xargs <"$root/tmp/came")"
}
# What the root holds now and did not before the package came (before_files). The backups
# of the account files that useradd leaves when it adds the user are not the package's:
# the user is kept on purge, as Debian's packages keep theirs.
left_behind() {
    comm -13 <(echo "$before_files") <(file_list) | grep -vxE '\./etc/(passwd|group|shadow|gshadow)-' || true
}

# ExecStart of the installed unit with the defaults file read as systemd reads an
# EnvironmentFile (KEY=VALUE lines, # and ; comments, one pair of surrounding quotes taken
# off) and substituted as systemd does: $VAR as its own word splits at whitespace into zero
# or more arguments, ${VAR} stays exactly one. Prints the arguments, one a line.
exec_start_argv() {
    local unit=$1 defaults=$2 line key value word
    declare -A env=()
    while IFS= read -r line || [[ -n $line ]]; do
        line=${line#"${line%%[![:space:]]*}"}
        [[ -z $line || $line == \#* || $line == \;* ]] && continue
        [[ $line == *=* ]] || continue
        key=${line%%=*}
        key=${key%"${key##*[![:space:]]}"}
        value=${line#*=}
        value=${value#"${value%%[![:space:]]*}"}
        value=${value%"${value##*[![:space:]]}"}
        if [[ $value == \"*\" || $value == \'*\' ]]; then
            value=${value:1:${#value}-2}
        fi
        env[$key]=$value
    done <"$defaults"
    line=$(sed -n 's/^ExecStart=//p' "$unit")
    [[ -n $line ]] || fail "no ExecStart in $unit"
    for word in $line; do
        if [[ $word =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then
            printf '%s\n' "${env[${BASH_REMATCH[1]}]-}"
        elif [[ $word =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
            for value in ${env[${BASH_REMATCH[1]}]-}; do printf '%s\n' "$value"; done
        else
            printf '%s\n' "$word"
        fi
    done
}

# Starts the unit's command as the unit's user, scrapes /metrics once, stops it; prints the
# metrics. The unit's own hardening needs systemd and is not applied here.
run_service_and_scrape() {
    local unit defaults user argv=() port= errors
    unit=$(ls "$root"/{lib,usr/lib}/systemd/system/quillrun-exporter.service 2>/dev/null | head -n 1)
    defaults=$root/etc/default/quillrun-exporter
    user=$(sed -n 's/^User=//p' "$unit")
    mapfile -t argv < <(exec_start_argv "$unit" "$defaults")
    errors=$root/tmp/exporter.err
    : >"$errors"
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin setpriv --reuid="$user" --regid="$user" \
        --init-groups --no-new-privs -- "${argv[@]}" 2>"$errors" &
    local pid=$!
    for _ in $(seq 1 100); do
        port=$(sed -n 's|.*serving .* on http://127\.0\.0\.1:\([0-9]*\)/metrics.*|\1|p' "$errors")
        [[ -n $port ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -n $port ]] || { cat "$errors" >&2; fail "the service's command did not start serving"; }
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
    cat <&3
    exec 3<&-
    kill "$pid"
    wait "$pid" || fail "the exporter did not stop cleanly on SIGTERM"
    sed 's/^/    stderr: /' "$errors" >&2
}

# The viewer and the tools, each alone in a fresh root.
check_alone() {
    echo "== $suite: each package alone"
    for package in quillrun quillrun-tools; do
        fresh_root "$package"
        install_alone "$package"
        if [[ $package != quillrun ]] && gui=$(grep -E "$graphical" "$root/tmp/came"); then
            fail "$package brought graphical libraries: $(echo "$gui" | xargs)"
        fi
    done
    in_root quillrun-report --version >/dev/null || fail "quillrun-report does not run"
}

# The exporter on a root without systemd: user, conffile, the service's command, upgrade, purge.
check_exporter() {
    echo "== $suite: quillrun-exporter without systemd"
    fresh_root exporter
    install_alone quillrun-exporter snapshot
    gui=$(grep -E "$graphical" "$root/tmp/came") && fail "quillrun-exporter brought: $(echo "$gui" | xargs)"
    in_root sh -c 'command -v systemctl' >/dev/null && fail "the root has systemd; this check is for one without"
    passwd=$(in_root getent passwd quillrun) || fail "no user quillrun"
    echo "user: $passwd"
    [[ $passwd == quillrun:x:*:*:*:/nonexistent:/usr/sbin/nologin ]] || fail "unexpected user entry"
    in_root dpkg-query -W -f '${Conffiles}\n' quillrun-exporter | grep -q ' /etc/default/quillrun-exporter ' \
        || fail "/etc/default/quillrun-exporter is not a conffile"
    [[ -f $root/etc/default/quillrun-exporter ]] || fail "no /etc/default/quillrun-exporter"

    # As installed, LOG is empty: the service must serve, and say the log is down.
    sed -i 's/^ARGS=.*/ARGS="--listen 127.0.0.1:0"/' "$root/etc/default/quillrun-exporter"
    metrics=$(run_service_and_scrape)
    grep -qx 'quillrun_log_up 0' <<<"$metrics" || fail "with LOG unset: $metrics"
    echo "LOG unset: quillrun_log_up 0"

    # A log the user quillrun may read, set as an administrator would.
    mkdir -p "$root/srv/licence"
    printf '%s\n' "03/14/2021,09:00:00,Start Brennmoor server ,0.0.0.0" \
        "03/14/2021,09:10:00,Client logon ,alpha" "03/14/2021,09:11:00,Client logon ,beta" \
        "03/14/2021,09:12:00,Client logon ,alpha" "03/14/2021,09:13:00,Client logoff/disconnect ,beta" \
        >"$root/srv/licence/server.log"
    chmod 0640 "$root/srv/licence/server.log"
    chgrp "$(in_root getent group quillrun | cut -d: -f3)" "$root/srv/licence/server.log"
    sed -i 's|^LOG=.*|LOG="/srv/licence/server.log"|; s/^ARGS=.*/ARGS="--listen 127.0.0.1:0 --seats 5"/' \
        "$root/etc/default/quillrun-exporter"
    metrics=$(run_service_and_scrape)
    for expected in 'quillrun_log_up 1' 'quillrun_seats_in_use 2' 'quillrun_seats_limit 5' \
        'quillrun_client_seats_in_use{client="alpha"} 2'; do
        grep -qxF "$expected" <<<"$metrics" || fail "expected '$expected' in: $metrics"
    done
    echo "LOG set: quillrun_log_up 1, quillrun_seats_in_use 2 (of 5)"

    # An upgrade to the same package under a higher version keeps the edited defaults.
    edited=$(cat "$root/etc/default/quillrun-exporter")
    version=$(dpkg-deb -f "$(deb_of quillrun-exporter)" Version)
    higher=$version+check1
    rm -rf "$work/repack"
    dpkg-deb -R "$(deb_of quillrun-exporter)" "$work/repack"
    sed -i "s/^Version: .*/Version: $higher/" "$work/repack/DEBIAN/control"
    dpkg-deb -b "$work/repack" "$root/tmp/quillrun-exporter_${higher}.deb" >/dev/null
    apt_in_root install "/tmp/quillrun-exporter_${higher}.deb"
    [[ $(in_root dpkg-query -W -f '${Version}' quillrun-exporter) == "$higher" ]] || fail "not upgraded"
    [[ $(cat "$root/etc/default/quillrun-exporter") == "$edited" ]] || fail "the upgrade lost the edits"
    echo "upgrade $version -> $higher: edited /etc/default/quillrun-exporter kept"

    # A purge leaves none of the package's files; the user stays, by design.
    rm -rf "$root/srv/licence"
    apt_in_root purge quillrun-exporter
    left=$(left_behind)
    [[ -z $left ]] || fail "left after purge: $(echo "$left" | xargs)"
    in_root getent passwd quillrun >/dev/null || fail "the purge removed the user"
    echo "purge: no file left (the user quillrun stays)"
}

# The exposure systemd-analyze security gives the unit now; a change that raises it fails.
exposure_ceiling=1.2

# The unit's sandbox settings, as systemd-run's -p arguments, one a line: every setting of
# its [Service] section but what runs it (command, user, environment, restarts).
sandbox_properties() {
    sed -n '/^\[Service\]/,/^\[/{/^[A-Z][A-Za-z]*=/p}' "$1" |
        grep -vE '^(User|Group|EnvironmentFile|ExecStart|ExecReload|Restart|RestartSec|RestartPreventExitStatus)=' |
        sed 's/^/-p\n/'
}

# Runs the installed exporter inside the root with the unit's sandbox settings, as a
# transient service of this machine's systemd, scrapes it once over loopback and stops it;
# prints the metrics. The unit's user exists only in the root, so the run takes a dynamic
# user, as unprivileged. What the sandbox forbids (a system call, a path) fails the run.
run_in_sandbox() {
    local unit=$1 log=$2 properties=()
    mapfile -t properties < <(sandbox_properties "$unit")
    # shellcheck disable=SC2016
    systemd-run --quiet --wait --pipe --collect -p DynamicUser=yes -p RootDirectory="$root" \
        -p MountAPIVFS=yes "${properties[@]}" /bin/bash -c '
        /usr/bin/quillrun-exporter --listen 127.0.0.1:0 "$1" 2>/tmp/err &
        pid=$!
        for _ in $(seq 1 100); do
            port=$(sed -n "s|.*serving .* on http://127\.0\.0\.1:\([0-9]*\)/metrics.*|\1|p" /tmp/err)
            [[ -n $port ]] && break
            sleep 0.1
        done
        [[ -n $port ]] || { cat /tmp/err >&2; exit 1; }
        exec 3<>"/dev/tcp/127.0.0.1/$port"
        printf "GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n" >&3
        cat <&3
        kill "$pid"
        wait "$pid"' sandbox "$log"
}

# The exporter on a root with systemd: sysusers, enabled, the unit verified, its exposure and
# sandbox, purge.
check_systemd() {
    echo "== $suite: quillrun-exporter with systemd"
    fresh_root exporter-systemd
    apt_in_root install --no-install-recommends systemd
    install_alone quillrun-exporter snapshot
    in_root getent passwd quillrun >/dev/null || fail "systemd-sysusers made no user quillrun"
    echo "user: $(in_root getent passwd quillrun)"
    wants=$root/etc/systemd/system/multi-user.target.wants/quillrun-exporter.service
    [[ -L $wants ]] || fail "the service is not enabled"
    echo "enabled: $(readlink "$wants")"
    # The manual page is in the package; the root has no man to look it up with.
    [[ -f $root/usr/share/man/man1/quillrun-exporter.1.gz ]] || fail "no manual page"
    verify=$(in_root systemd-analyze verify --man=no "$(readlink "$wants")" 2>&1) || fail "systemd-analyze: $verify"
    [[ -z $verify ]] || fail "systemd-analyze verify: $verify"
    echo "systemd-analyze verify: nothing to say"
    security=$(in_root systemd-analyze security --offline=yes --no-pager "$(readlink "$wants")" 2>&1) \
        || fail "systemd-analyze security: $security"
    exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
    [[ -n $exposure ]] || fail "systemd-analyze security gave no exposure: $security"
    awk -v e="$exposure" -v c="$exposure_ceiling" 'BEGIN {exit !(e <= c)}' \
        || fail "exposure $exposure, above $exposure_ceiling: $(grep '✗' <<<"$security" | xargs)"
    echo "systemd-analyze security: exposure $exposure (at most $exposure_ceiling)"
    if [[ -d /run/systemd/system ]] && command -v systemd-run >/dev/null; then
        mkdir -p "$root/srv/licence"
        printf '%s\n' "03/14/2021,09:00:00,Start Brennmoor server ,0.0.0.0" \
            "03/14/2021,09:10:00,Client logon ,alpha" >"$root/srv/licence/server.log"
        chmod 0644 "$root/srv/licence/server.log"
        metrics=$(run_in_sandbox "$root$(readlink "$wants")" /srv/licence/server.log) \
            || fail "the exporter under the unit's sandbox: $metrics"
        grep -qx 'quillrun_seats_in_use 1' <<<"$metrics" || fail "under the unit's sandbox: $metrics"
        echo "under the unit's sandbox (systemd-run): served quillrun_seats_in_use 1"
        rm -rf "$root/srv/licence"
    else
        echo "systemd does not run this machine (a container?): the run under the unit's sandbox is skipped"
    fi
    apt_in_root purge quillrun-exporter
    left=$(left_behind)
    [[ -z $left ]] || fail "left after purge: $(echo "$left" | xargs)"
    echo "purge: no file left"
}


for check in ${QUILLRUN_CHECKS:-alone exporter systemd}; do
    case $check in
    alone | exporter | systemd) "check_$check" ;;
    *) fail "unknown check $check (alone, exporter, systemd)" ;;
    esac
done

unmount
root=
remove_root "$work"
echo "check-packages.sh: $suite: all checks passed"
