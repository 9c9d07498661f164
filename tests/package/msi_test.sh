#!/bin/sh
# Builds the Windows Installer packages of both widths with tools/build-msi,
# and one of a higher version of each, checks their tables and properties
# with msiinfo, and under Wine (WINE and WINEPREFIX set) installs each,
# runs the installed morlith.exe, upgrades it to the higher version, tries
# the older one again (which must not replace the newer), and removes it,
# which must leave no file:
#   msi_test.sh SOURCE_DIR VERSION
set -eu
source=$1 version=$2
next=$(echo "$version" | awk -F. '{ printf "%s.%d", $1, $2 + 1 }')
wine=${WINE:-/usr/lib/wine/wine64}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0
say() { echo "$@"; }
problem() { echo "FAIL $*"; fail=1; }

# The uninstall entries of the products that Windows knows, of both widths.
products() {
    for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
        'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
        "$wine" reg query "$key" 2>/dev/null | tr -d '\r' | sed -n 's/.*\\\({[0-9A-F-]*}\)$/\1/p'
    done
}

# A property of a package (msiinfo exports tables with CR LF line ends).
property() {
    msiinfo export "$1" Property | tr -d '\r' | awk -v name="$2" '$1 == name { print $2 }'
}

msiexec() {
    "$wine" msiexec "$@" /qn >/dev/null 2>&1
}

# The build's clock leaves no semaphore or shared memory behind.
shm_before=$(ls /dev/shm)
printf 'grown\n' >"$out/watched.log"
for arch in x86 x64; do
    msi=$("$source/tools/build-msi" "$arch" "$out")
    newer=$("$source/tools/build-msi" "$arch" "$out" "$next")
    code=$(property "$msi" ProductCode)
    newer_code=$(property "$newer" ProductCode)

    tables=$(msiinfo tables "$msi")
    for table in File Component Directory Feature Media Property Upgrade InstallExecuteSequence; do
        echo "$tables" | grep -qx "$table" || problem "$arch: no table $table"
    done
    properties=$(msiinfo export "$msi" Property | tr -d '\r')
    for property in "ProductName	morlith" "Manufacturer	the morlith developers" \
        "ProductVersion	$version" "ALLUSERS	1" "ARPHELPLINK	https://morlith.example/"; do
        echo "$properties" | grep -q "^$property" || problem "$arch: want the property \"$property\""
    done
    echo "$properties" | grep -q '^UpgradeCode	{[0-9A-F-]*}' || problem "$arch: no upgrade code"
    platform=$([ "$arch" = x86 ] && echo Intel || echo x64)
    msiinfo suminfo "$msi" | grep -q "^Template: $platform;1033" ||
        problem "$arch: want the platform $platform in the summary"
    for program in morlith-metrics.exe morlith-report.exe; do
        msiinfo export "$msi" File | grep -q "$program" || problem "$arch: no $program"
    done
    say "$arch: tables and properties as they should be"

    folder="Program Files"
    [ "$arch" = x86 ] && folder="Program Files (x86)"
    dir=$WINEPREFIX/drive_c/$folder/morlith
    # A run that stopped half way may have left them installed.
    msiexec /x "$(winepath -w "$newer")" || true
    msiexec /x "$(winepath -w "$msi")" || true

    msiexec /i "$(winepath -w "$msi")" || problem "$arch: msiexec /i failed"
    for f in morlith.exe morlith-metrics.exe morlith-report.exe README.txt LICENSE.txt; do
        [ -f "$dir/$f" ] || problem "$arch: $f not installed in $folder\\morlith"
    done
    record=$("$wine" "C:\\$folder\\morlith\\morlith.exe" "$(winepath -w "$out/watched.log")" 2>/dev/null)
    echo "$record" | grep -q '^"watched.log",6,' && say "$arch: installed, and the installed morlith.exe writes $record" ||
        problem "$arch: the installed morlith.exe wrote: $record"
    products | grep -qx "$code" || problem "$arch: $code is not registered"

    msiexec /i "$(winepath -w "$newer")" || problem "$arch: the upgrade to $next failed"
    products | grep -qx "$code" && problem "$arch: $version stays beside $next"
    products | grep -qx "$newer_code" || problem "$arch: $next is not registered"
    [ -f "$dir/morlith.exe" ] || problem "$arch: morlith.exe gone after the upgrade"
    say "$arch: $next replaced $version"

    msiexec /i "$(winepath -w "$msi")" && problem "$arch: $version installed over $next"
    products | grep -qx "$newer_code" || problem "$arch: $next gone after $version was tried"
    say "$arch: $version does not replace $next"

    msiexec /x "$(winepath -w "$newer")" || problem "$arch: msiexec /x failed"
    left=$(find "$dir" 2>/dev/null || true)
    [ -z "$left" ] || problem "$arch: left after the removal: $left"
    products | grep -qx "$newer_code" && problem "$arch: $next still registered after the removal"
    say "$arch: removed, nothing left"
done
[ "$(ls /dev/shm)" = "$shm_before" ] && say "nothing left in /dev/shm" ||
    problem "left in /dev/shm: $(ls /dev/shm | grep -vxF "$shm_before")"
exit $fail
