#!/usr/bin/env bash
# `cmake --install` of the build into an empty prefix, then what a user
# meets there (installed_check.sh).
#
#   install_check.sh BUILD_DIR
set -u
if [ $# -ne 1 ]; then
    echo "usage: install_check.sh BUILD_DIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >"$prefix/install.log" 2>&1 || {
    cat "$prefix/install.log"
    echo "FAILED: cmake --install"
    exit 1
}
"$here/installed_check.sh" "$prefix"
