#!/usr/bin/env bash
# The install and the Debian package: both hold the program with the panel
# device beside it, a link to the program in bin/, the companion, its user
# unit and the manual page, and the installed program finds its device
# through the link.
#   tests/install/install_test.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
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
share/man/man1/pellarin.1"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check "the install tree" '[ "$(cd "$prefix" && find . ! -type d | sed "s|^\./||" | sort)" = "$expected" ]'
check "bin/pellarin links to the program" '[ "$(readlink "$prefix/bin/pellarin")" = ../lib/pellarin/pellarin ]'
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

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/pellarin_*.deb)
check "the package's file list" \
    '[ "$(dpkg-deb -c "$deb" | awk "{print \$6}" | grep -v "/\$" | sed "s|^\./usr/||" | sort)" = "$expected" ]'
check "the package's unit starts /usr/bin/pellarin-follow" \
    'dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/user/pellarin-follow.service | grep -qx "ExecStart=/usr/bin/pellarin-follow"'
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
