#!/bin/sh
# Builds the packages twice with tools/package, from two clones of the last
# commit at two different paths and under two different umasks, and checks
# that every package, SHA256SUMS, every .exe and the static programs come
# out the same bit for bit:
#   reproducible_test.sh
set -eu
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/another/path/b
git clone -q . "$first"
git clone -q . "$second"
(cd "$first" && umask 022 && tools/package >/dev/null)
(cd "$second" && umask 002 && tools/package >/dev/null)
fail=0
version=$(cat "$first/build/default/VERSION")
want="SHA256SUMS morlith-$version-1.x86_64.rpm morlith-$version-linux-x86_64.tar.gz morlith-$version-windows.zip morlith-$version-x64.msi morlith-$version-x86.msi morlith_${version}_amd64.deb"
got=$(cd "$first/build/packages" && LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$want" ] && echo "packages: $got" || { echo "packages: want $want, got $got"; fail=1; }
for f in $(cd "$first/build/packages" && ls | sed 's|^|build/packages/|') \
    build/windows-x86/morlith.exe build/windows-x86/morlith-metrics.exe \
    build/windows-x86/morlith-report.exe build/windows-x64/morlith.exe \
    build/windows-x64/morlith-metrics.exe build/windows-x64/morlith-report.exe \
    build/default/morlith build/default/morlith-metrics build/default/morlith-report; do
    if cmp -s "$first/$f" "$second/$f"; then
        echo "same bit for bit: $f $(sha256sum <"$first/$f" | cut -c1-16)"
    else
        echo "differs: $f"
        fail=1
    fi
done
exit $fail
