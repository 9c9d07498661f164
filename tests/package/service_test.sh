#!/bin/sh
# Checks the example systemd units as systemd itself reads them: the
# service's exposure, as systemd-analyze security scores it, is at most
# 2.0, and systemd-analyze verify finds nothing wrong with the units (the
# programs' path in ExecStart= pointed at this build):
#   service_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
service=$source/examples/prometheus/morlith-metrics.service
report=$(systemd-analyze security --offline=true "$service" 2>&1)
score=$(echo "$report" | sed -n 's/.*Overall exposure level for morlith-metrics.service: \([0-9.]*\).*/\1/p')
if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
    echo "morlith-metrics.service: exposure $score"
else
    echo "morlith-metrics.service: exposure ${score:-unknown}, want at most 2.0:"
    echo "$report" | grep -v '✓'
    fail=1
fi
for unit in "$service" "$source/examples/prometheus/morlith-metrics.timer" \
    "$source/examples/systemd/morlith-growth.service" "$source/examples/systemd/morlith-growth.timer"; do
    sed "s|/usr/bin/|$build/|g" "$unit" >"$work/$(basename "$unit")"
done
for unit in morlith-metrics morlith-growth; do
    if out=$(cd "$work" && systemd-analyze verify "$unit.service" "$unit.timer" 2>&1) && [ -z "$out" ]; then
        echo "$unit: systemd-analyze verify finds nothing"
    else
        echo "$unit: systemd-analyze verify:"
        echo "$out"
        fail=1
    fi
done
exit $fail
