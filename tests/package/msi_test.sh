#!/bin/sh
# Builds the Windows Installer packages of both widths with tools/build-msi,
# and one of a higher version of each, checks their tables and properties
# with msiinfo, and under Wine (WINE and WINEPREFIX set) installs each,
# runs the installed morlith.exe, and the installed morlith-metrics.exe over
# the installed operand list once an operand is added to it, upgrades it to
# the higher version (which must keep the edited list), tries the older one
# again (which must not replace the newer), and removes it, which must leave
# no file but the list, as edited:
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

data=$WINEPREFIX/drive_c/ProgramData/morlith
cr=$(printf '\r')
# A list that an earlier run left would hide a fault of this one.
rm -rf "$data"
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
    for program in morlith-metrics.exe morlith-report.exe operands.txt schtasks.cmd \
        morlith-alerts.yml; do
        msiinfo export "$msi" File | grep -q "$program" || problem "$arch: no $program"
    done
    # The list: permanent and never overwritten (16 + 128).
    msiinfo export "$msi" Component | tr -d '\r' | grep -q "^OperandList	.*	DATADIR	144	" ||
        problem "$arch: the operand list is not permanent and never overwritten"
    say "$arch: tables and properties as they should be"

    folder="Program Files"
    [ "$arch" = x86 ] && folder="Program Files (x86)"
    dir=$WINEPREFIX/drive_c/$folder/morlith
    data=$WINEPREFIX/drive_c/ProgramData/morlith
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
    for f in operands.txt examples/schtasks.cmd examples/morlith-alerts.yml; do
        [ -f "$data/$f" ] || problem "$arch: $f not installed in ProgramData\\morlith"
    done
    grep -q "^set \"program=%ProgramFiles%\\\\morlith\\\\morlith-metrics.exe\"$cr\$" "$data/examples/schtasks.cmd" &&
        grep -q -- '--operands-from' "$data/examples/schtasks.cmd" ||
        problem "$arch: the installed schtasks.cmd does not run the installed program over the list with CR LF lines"
    # The administrator adds an operand to the list (once: a list kept from
    # the other width's round has it already).
    grep -q watched.log "$data/operands.txt" ||
        printf '%s\r\n' "$(winepath -w "$out/watched.log")" >>"$data/operands.txt"
    exposition=$("$wine" "C:\\$folder\\morlith\\morlith-metrics.exe" --operands-from \
        'C:\ProgramData\morlith\operands.txt' 2>&1 | tr -d '\r')
    echo "$exposition" | grep -q '^morlith_file_size_bytes{operand=".*watched.log",file=".*watched.log"} 6$' &&
        say "$arch: the installed morlith-metrics.exe reads the installed list" ||
        problem "$arch: the installed morlith-metrics.exe over the list wrote: $(echo "$exposition" | grep -v '^#' | head -5)"

    msiexec /i "$(winepath -w "$newer")" || problem "$arch: the upgrade to $next failed"
    products | grep -qx "$code" && problem "$arch: $version stays beside $next"
    products | grep -qx "$newer_code" || problem "$arch: $next is not registered"
    [ -f "$dir/morlith.exe" ] || problem "$arch: morlith.exe gone after the upgrade"
    grep -q watched.log "$data/operands.txt" || problem "$arch: the upgrade lost the edited list"
    say "$arch: $next replaced $version, the list as edited"

    msiexec /i "$(winepath -w "$msi")" && problem "$arch: $version installed over $next"
    products | grep -qx "$newer_code" || problem "$arch: $next gone after $version was tried"
    say "$arch: $version does not replace $next"

    msiexec /x "$(winepath -w "$newer")" || problem "$arch: msiexec /x failed"
    left=$(find "$dir" "$data/examples" 2>/dev/null || true)
    [ -z "$left" ] || problem "$arch: left after the removal: $left"
    grep -q watched.log "$data/operands.txt" 2>/dev/null ||
        problem "$arch: the removal did not keep the list as edited"
    products | grep -qx "$newer_code" && problem "$arch: $next still registered after the removal"
    say "$arch: removed, nothing left but the list"
done
# The list outlives the package by design; the test's own goes.
rm -rf "$data"
[ "$(ls /dev/shm)" = "$shm_before" ] && say "nothing left in /dev/shm" ||
    problem "left in /dev/shm: $(ls /dev/shm | grep -vxF "$shm_before")"
exit $fail
