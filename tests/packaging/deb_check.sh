#!/usr/bin/env bash
# The Debian package of the tool, as CPack writes it from the build: its
# control fields, its files against the install manifest of the component it
# packs, and a dpkg install into an empty root, where the tool runs and the
# man pages and completion work (installed_check.sh); removing it leaves no
# file behind.
#
#   deb_check.sh BUILD_DIR CPACK
#
# Exit 0 when it passed, 1 when it failed, 77 (with the reason) when the
# Debian tools are missing here.
set -u
if [ $# -ne 2 ]; then
    echo "usage: deb_check.sh BUILD_DIR CPACK" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
cpack=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in dpkg dpkg-deb dpkg-shlibdeps; do
    if ! command -v $tool >/dev/null; then
        echo "skipped: $tool is not installed (Debian: dpkg-dev)"
        exit 77
    fi
done

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAILED: cpack"
    exit 1
fi
debs=("$work"/package/asmrep_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack wrote [$(cd "$work/package" && ls)], not one asmrep_VERSION_ARCH.deb"
    exit 1
fi
deb=${debs[0]}

# ---- control fields
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = asmrep ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
version=$("$build/bin/asmrep" --version | sed 's/^asmrep //')
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the tool says $version"
depends=$(field Depends)
grep -qE '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends: '$depends' has no versioned libc6"
# The tool carries the project's libraries in itself.
grep -qi zemb <<<"$depends" && fail "Depends: '$depends' names the project's own libraries"
# Every dependency is a package this machine knows.
for package in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends $(field Recommends)"); do
    dpkg-query --status "$package" >/dev/null 2>&1 || fail "Depends/Recommends: $package is not a package installed here"
done
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "Maintainer or Description empty"

# ---- files against the install manifest of the component
cmake --install "$build" --component asmrep --prefix "$work/stage/usr" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    fail "cmake --install --component asmrep"
}
manifest=$build/install_manifest_asmrep.txt
installed=$(sed "s|^$work/stage||" "$manifest" | sort)
packed=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort)
[ -n "$installed" ] || fail "the manifest $manifest is empty"
[ "$installed" = "$packed" ] || fail "the package's files differ from the install manifest:
$(diff <(echo "$installed") <(echo "$packed"))"
for file in /usr/bin/asmrep /usr/share/man/man1/asmrep.1.gz /usr/share/man/man1/asmrep-split.1.gz \
    /usr/share/bash-completion/completions/asmrep /usr/share/doc/asmrep/copyright; do
    grep -qxF "$file" <<<"$packed" || fail "the package has no $file"
done
modes=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x") { print }')
[ -z "$modes" ] || fail "files not owned by root or folders not 0755:
$modes"

# ---- dpkg into an empty root: only the dependencies are forced, as that
# root has no libc6 of its own; the host's path-exclude rules are undone
# for the man pages and the copyright file.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
    dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends \
        --path-include='/usr/share/man/*' --path-include='/usr/share/doc/*' --log=/dev/null "$@"
}
if ! dpkg_root --install "$deb" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log"
    fail "dpkg --install into an empty root"
else
    status=$(dpkg_root --status asmrep 2>&1 | sed -n 's/^Status: //p')
    [ "$status" = "install ok installed" ] || fail "dpkg --status asmrep: '$status'"
    [ "$("$root/usr/bin/asmrep" --version)" = "asmrep $version" ] || fail "the installed tool does not run"
    "$root/usr/bin/asmrep" info "$here/../../examples/car/car.stp" >/dev/null || fail "the installed tool: info car.stp failed"
    "$here/installed_check.sh" "$root/usr" || fail "the installed package's man pages or completion"
    dpkg_root --remove asmrep >>"$work/dpkg.log" 2>&1 || fail "dpkg --remove asmrep"
    left=$(cd "$root" && find . -path ./var -prune -o ! -type d -print)
    [ -z "$left" ] || fail "dpkg --remove left: $left"
fi

if [ $failures -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "the asmrep package ($(basename "$deb"), Depends: $depends): passed"
