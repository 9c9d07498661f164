#!/bin/sh
# Builds the RPM with tools/build-rpm and checks it as an RPM host would:
# rpmlint (with tools/rpm/rpmlint.toml) shows no error and no warning; it
# holds exactly the expected files; rpm itself found its requirements (the
# C and C++ libraries); installed with rpm into a scratch root, both
# programs run and print what they should, hardened as the .deb's are:
#   rpm_test.sh SOURCE_DIR VERSION
set -eu
source=$1 version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rpm=$("$source/tools/build-rpm" "$out")
fail=0

lint=$(rpmlint -c "$source/tools/rpm/rpmlint.toml" "$rpm" 2>&1 | grep -v '^running with root privileges' || true)
if echo "$lint" | grep -q ' 0 errors, 0 warnings'; then
    echo "rpmlint: no error, no warning"
else
    echo "rpmlint:"
    echo "$lint"
    fail=1
fi

doc=/usr/share/doc/morlith-$version
want="/usr/bin/morlith
/usr/bin/morlith-metrics
/usr/bin/morlith-report
$doc
$doc/README.md
$doc/examples
$doc/examples/crontab
$doc/examples/growth-example.csv
$doc/examples/prometheus
$doc/examples/prometheus/crontab
$doc/examples/prometheus/morlith-alerts.yml
$doc/examples/prometheus/morlith-metrics.service
$doc/examples/prometheus/morlith-metrics.timer
$doc/examples/prometheus/operands.txt
$doc/examples/prometheus/schtasks.cmd
$doc/examples/schtasks.cmd
$doc/examples/systemd
$doc/examples/systemd/morlith-growth.service
$doc/examples/systemd/morlith-growth.timer
/usr/share/licenses/morlith-$version
/usr/share/licenses/morlith-$version/LICENSE
/usr/share/man/man1/morlith-metrics.1.gz
/usr/share/man/man1/morlith-report.1.gz
/usr/share/man/man1/morlith.1.gz"
got=$(rpm -qpl "$rpm")
if [ "$got" = "$want" ]; then
    echo "rpm -qpl: the $(echo "$want" | wc -l) expected files"
else
    echo "rpm -qpl: want"
    echo "$want"
    echo "got"
    echo "$got"
    fail=1
fi
requires=$(rpm -qpR "$rpm")
for library in 'libc.so.6()(64bit)' 'libstdc++.so.6()(64bit)'; do
    echo "$requires" | grep -qxF "$library" || { echo "rpm found no requirement $library"; fail=1; }
done
echo "requires: $(echo "$requires" | grep -c '\.so') library versions, found by rpm"

root=$out/root
mkdir -p "$root"
rpm --root "$root" --dbpath /var/lib/rpm --initdb
rpm --root "$root" --dbpath /var/lib/rpm -i --nodeps "$rpm" ||
    { echo "rpm -i into a scratch root failed"; fail=1; }
rpm --root "$root" --dbpath /var/lib/rpm -q morlith >/dev/null ||
    { echo "rpm -q does not know the installed package"; fail=1; }
# The programs are dynamic; the build host's libraries serve them here.
"$root/usr/bin/morlith" "$root$doc/README.md" 2>/dev/null | grep -q '^"README.md",' &&
    echo "the installed morlith writes a record" || { echo "the installed morlith gives no record"; fail=1; }
"$root/usr/bin/morlith-metrics" "$root$doc/examples" |
    grep -q '^morlith_operand_files{operand=".*/examples"} [1-9]' &&
    echo "the installed morlith-metrics counts the examples" ||
    { echo "the installed morlith-metrics gives no totals"; fail=1; }
for program in morlith morlith-metrics morlith-report; do
    report=$(hardening-check "$root/usr/bin/$program" || true)
    for line in "Position Independent Executable: yes" "Stack protected: yes" \
        "Fortify Source functions: yes" "Read-only relocations: yes" "Immediate binding: yes"; do
        echo "$report" | grep -q "$line" || { echo "$program: want \"$line\""; fail=1; }
    done
done
echo "hardening-check: the five lines say yes for every program"
exit $fail
