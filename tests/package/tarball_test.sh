#!/bin/sh
# Builds the portable tarball with tools/build-tarball and runs its programs
# in a root that holds nothing but the unpacked folder, a file to watch and
# the time-zone file it is given (/etc/localtime: Europe/Berlin), as on a
# machine with no library installed: a record in that zone and an
# exposition must come out. Needs root for chroot; without it, it reports
# itself skipped (status 77, as ctest's SKIP_RETURN_CODE takes it):
#   tarball_test.sh SOURCE_DIR
set -eu
source=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: chroot needs root"
    exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
tarball=$("$source/tools/build-tarball" "$out")
name=$(basename "$tarball" .tar.gz)
root=$out/root
mkdir -p "$root/etc"
tar -xzf "$tarball" -C "$root"
cp /usr/share/zoneinfo/Europe/Berlin "$root/etc/localtime"
printf 'grown\n' >"$root/app.log"
touch -d '2026-07-01 12:00:00 UTC' "$root/app.log"
fail=0

for program in morlith morlith-metrics morlith-report; do
    file "$root/$name/bin/$program" | grep -q 'static-pie linked\|statically linked' ||
        { echo "$program is not linked statically: $(file "$root/$name/bin/$program")"; fail=1; }
done
# 12:00 UTC in July is 14:00 in Berlin.
record=$(env -i /usr/sbin/chroot "$root" "/$name/bin/morlith" /app.log 2>/dev/null) ||
    { echo "morlith failed in the empty root"; fail=1; }
echo "$record" | grep -q '^"app.log",6,"[0-9 ]*","20260701 140000",' &&
    echo "morlith: $record" || { echo "morlith: want a record in Berlin time, got: $record"; fail=1; }
exposition=$(env -i /usr/sbin/chroot "$root" "/$name/bin/morlith-metrics" /app.log) ||
    { echo "morlith-metrics failed in the empty root"; fail=1; }
echo "$exposition" | grep -q '^morlith_file_size_bytes{operand="/app.log",file="/app.log"} 6$' &&
    echo "morlith-metrics: an exposition" ||
    { echo "morlith-metrics: want the size of /app.log, got:"; echo "$exposition"; fail=1; }
for f in bin/morlith bin/morlith-metrics bin/morlith-report man/man1/morlith.1 \
    man/man1/morlith-metrics.1 man/man1/morlith-report.1 README.md \
    LICENSE examples/prometheus/morlith-metrics.service; do
    [ -f "$root/$name/$f" ] || { echo "missing $name/$f"; fail=1; }
done
exit $fail
