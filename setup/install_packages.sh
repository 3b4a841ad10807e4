#!/bin/sh
# Usage: setup/install_packages.sh NAME PURPOSE...
#
# Installs the Debian packages of the given purposes (first column of
# packages.txt beside this script) that this machine lacks: as root on
# Debian, with apt-get after apt-get update. Anywhere else only the user can
# install them, so it names them all in one line and fails with status 1.
# NAME, the command that needs them, starts each message.
set -ef
name=$1
shift
case $0 in
*/*) list=${0%/*}/packages.txt ;;
*) list=packages.txt ;;
esac

# The package is there when one of its signs is: a command on PATH, or a
# file by its full path. Without signs, dpkg says.
present() {
    package=$1
    shift
    if [ $# -eq 0 ]; then
        [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ]
        return
    fi
    for sign in "$@"; do
        case $sign in
        /*) [ -e "$sign" ] && return 0 ;;
        *) command -v "$sign" >/dev/null 2>&1 && return 0 ;;
        esac
    done
    return 1
}

missing_packages() {
    missing=
    while read -r purpose package signs; do
        case $purpose in '' | '#'*) continue ;; esac
        for wanted in "$@"; do
            if [ "$purpose" = "$wanted" ]; then
                # $signs unquoted on purpose: one argument per sign (no
                # globbing, set -f).
                # shellcheck disable=SC2086
                present "$package" $signs || missing="$missing $package"
            fi
        done
    done <"$list"
    missing=${missing# }
}

missing_packages "$@"
[ -z "$missing" ] && exit 0

if [ ! -f /etc/debian_version ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "$name: missing what these Debian packages hold: $missing; install them or this system's equivalents, then run it again" >&2
    exit 1
fi
if [ "$(id -u)" != 0 ]; then
    echo "$name: missing the Debian packages $missing; as root: apt-get update && apt-get install $missing" >&2
    exit 1
fi

echo "$name: installing the Debian packages $missing" >&2
# apt-get's output is shown only when it fails.
log=$(mktemp)
# shellcheck disable=SC2086
if ! { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$name: apt-get could not install $missing" >&2
    exit 1
fi
rm -f "$log"
# Installed yet not found would send every later run to apt-get again.
installed=$missing
missing_packages "$@"
if [ -n "$missing" ]; then
    echo "$name: installed $installed, yet finds no sign of $missing (see setup/packages.txt)" >&2
    exit 1
fi
