#!/usr/bin/env bash
# The install and the Debian package: both hold the program with the panel
# device beside it, a link to the program in bin/, the companion, its user
# unit, the compressed manual pages, the copyright file and the changelog,
# and the installed program finds its device through the link. The package
# depends on the library versions its binaries need and passes lintian
# without an error or a warning.
#   tests/install/install_test.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {
    if eval "$2"; then echo "ok   $1"; passed=$((passed + 1)); else echo "FAIL $1"; failed=$((failed + 1)); fi
}
expected="bin/pellarin
bin/pellarin-follow
lib/pellarin/HTCUtil.dll
lib/pellarin/pellarin
lib/systemd/user/pellarin-follow.service
share/doc/pellarin/changelog.Debian.gz
share/doc/pellarin/copyright
share/man/man1/pellarin-follow.1.gz
share/man/man1/pellarin.1.gz"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check "the install tree" '[ "$(cd "$prefix" && find . ! -type d | sed "s|^\./||" | sort)" = "$expected" ]'
check "bin/pellarin links to the program" '[ "$(readlink "$prefix/bin/pellarin")" = ../lib/pellarin/pellarin ]'
# The text of the copyright file's stand-alone licence paragraph, unindented.
licence_paragraph() {
    awk 'inside { print } prev == "" && /^License: / { inside = 1 } { prev = $0 }' "$1" | sed 's/^ //; s/^\.$//'
}
check "the copyright file holds LICENSE's terms" \
    '[ "$(licence_paragraph "$prefix/share/doc/pellarin/copyright")" = "$(sed "1,/^Copyright/d" "$source/LICENSE" | sed 1d)" ]'
check "the unit starts the installed companion" \
    'grep -qx "ExecStart=$prefix/bin/pellarin-follow" "$prefix/lib/systemd/user/pellarin-follow.service"'

# The installed program, started through the link, drives a fake panel.
mkdir -p "$work/backlight/panel0" "$work/power/AC"
echo 100 >"$work/backlight/panel0/max_brightness"
echo 5 >"$work/backlight/panel0/brightness"
echo Mains >"$work/power/AC/type"
echo 1 >"$work/power/AC/online"
env -i PELLARIN_REGISTRY="$work/registry.reg" PELLARIN_BACKLIGHT="$work/backlight" \
    PELLARIN_POWER_SUPPLY="$work/power" "$prefix/bin/pellarin" -max
check "the installed pellarin -max shows the maximum" '[ "$(cat "$work/backlight/panel0/brightness")" = 100 ]'

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack" 2>&1) ||
    { cat "$work/cpack"; exit 1; }
deb=$(ls "$work"/package/pellarin_*.deb)
# The package holds the same and its lintian overrides.
check "the package's file list" \
    '[ "$(dpkg-deb -c "$deb" | awk "{print \$6}" | grep -v "/\$" | sed "s|^\./usr/||" | sort)" = \
        "$(printf "%s\nshare/lintian/overrides/pellarin\n" "$expected" | sort)" ]'
check "the package's unit starts /usr/bin/pellarin-follow" \
    'dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/user/pellarin-follow.service | grep -qx "ExecStart=/usr/bin/pellarin-follow"'
# Its stripped program still loads its stripped device and drives the panel.
dpkg-deb -x "$deb" "$work/unpacked"
echo 5 >"$work/backlight/panel0/brightness"
env -i PELLARIN_REGISTRY="$work/registry.reg" PELLARIN_BACKLIGHT="$work/backlight" \
    PELLARIN_POWER_SUPPLY="$work/power" "$work/unpacked/usr/bin/pellarin" -max
check "the packaged pellarin -max shows the maximum" '[ "$(cat "$work/backlight/panel0/brightness")" = 100 ]'
check "the package depends on the versions its binaries need" \
    '[[ "$(dpkg-deb -f "$deb" Depends)" =~ libc6\ \(\>=\ 2\.[0-9]+\).*libsystemd0.*libudev1\ \(\>=\ [0-9]+\) ]]'
check "the package recommends the light sensor's service and libddcutil, which the companion uses" \
    '[ "$(dpkg-deb -f "$deb" Recommends)" = "iio-sensor-proxy, libddcutil5 | libddcutil4" ]'
# --allow-root: the test runs as root on CI machines.
check "lintian finds no error and no warning" \
    'lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || { cat "$work/lintian"; false; }'
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
