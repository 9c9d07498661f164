#!/usr/bin/env python3
"""A growth log's whole history into Prometheus: morlith-report writes it
as OpenMetrics, Debian's promtool makes TSDB blocks of it (tsdb
create-blocks-from openmetrics), and Debian's Prometheus server, started
here on 127.0.0.1 at a free port on those blocks and stopped here, must
give back what the log holds: every record as a sample at its time, the
sizes at known moments, the rotations as counter resets, and a name with
a double quote, a backslash and a line feed as its label.

The log holds two files every ten minutes for three days of November 2026
in Berlin, across no change of the clock: app.log, 600 bytes a record,
rotated every night; and a file of a hostile name, 100 bytes a record.

    backfill_test.py --program build/default/morlith-report
"""

import argparse
import datetime
import os
import subprocess
import sys
import tempfile
import zoneinfo

from servers import api, free_port, stop, wait_for

ZONE = "Europe/Berlin"
START = datetime.datetime(2026, 11, 20, tzinfo=datetime.timezone.utc)
RECORDS = 3 * 144
HOSTILE = 'say "hi"\\ to\nme.log'


def stamp(moment):
    return moment.astimezone(zoneinfo.ZoneInfo(ZONE)).strftime("%Y%m%d %H%M%S")


def make_log(path):
    """The log; each file's size by instant, and app.log's rotations."""
    sizes = {"app.log": {}, HOSTILE: {}}
    rotations = 0
    created = START
    with open(path, "wb") as f:
        for k in range(RECORDS):
            t = START + datetime.timedelta(minutes=10 * k)
            if k > 0 and k % 144 == 0:
                created, rotations = t, rotations + 1
            for name, size in [("app.log", 600 * (k % 144 + 1)), (HOSTILE, 100 * (k + 1))]:
                quoted = '"' + name.replace('"', '""') + '"'
                f.write(f'{quoted},{size},"{stamp(created)}","{stamp(t)}","{stamp(t)}",'
                        f'"{stamp(t)}"\n'.encode())
                sizes[name][int(t.timestamp())] = size
    return sizes, rotations


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix="morlith-backfill.") as work:
        log = os.path.join(work, "growth.csv")
        sizes, rotations = make_log(log)
        exposition = subprocess.run([os.path.abspath(args.program), "--format", "openmetrics",
                                     "growth.csv"], cwd=work, env={"TZ": ZONE},
                                    capture_output=True, check=True).stdout
        with open(os.path.join(work, "growth.om"), "wb") as f:
            f.write(exposition)
        data = os.path.join(work, "data")
        made = subprocess.run(["promtool", "tsdb", "create-blocks-from", "openmetrics",
                               os.path.join(work, "growth.om"), data],
                              capture_output=True, text=True)
        if made.returncode != 0:
            sys.exit(f"backfill_test: promtool failed:\n{made.stdout}{made.stderr}")
        print(f"promtool made {len(os.listdir(data))} blocks of {RECORDS * 2} records")
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global: {}\n")
        port = free_port()
        base = f"http://127.0.0.1:{port}"
        server = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={data}",
             "--storage.tsdb.retention.time=100y", f"--web.listen-address=127.0.0.1:{port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        try:
            wait_for(f"{base}/-/ready", "the Prometheus server", seconds=60, process=server)
            end = START.timestamp() + RECORDS * 600
            series = api(base, "series", {"match[]": "morlith_file_size_bytes",
                                          "start": START.timestamp(), "end": end})
            files = sorted(s["file"] for s in series)
            print(f"series: {files}")
            if files != sorted(["app.log", HOSTILE]) or any(s["log"] != "growth.csv"
                                                           for s in series):
                problems.append(f"series: {series}")
            for name in ["app.log", HOSTILE]:
                selector = 'morlith_file_size_bytes{file="%s"}' % name.replace(
                    "\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
                got = api(base, "query", {"query": f"count_over_time({selector}[5d])",
                                          "time": end})["result"]
                count = int(got[0]["value"][1]) if got else 0
                print(f"{name!r}: {count} samples")
                if count != RECORDS:
                    problems.append(f"{name!r}: {count} samples, want {RECORDS}")
                for t, size in list(sizes[name].items())[::97]:
                    got = api(base, "query", {"query": selector, "time": t})["result"]
                    value = int(float(got[0]["value"][1])) if got else None
                    if value != size:
                        problems.append(f"{name!r} at {t}: {value}, want {size}")
            got = api(base, "query", {"query": 'resets(morlith_file_size_bytes{file="app.log"}[5d])',
                                      "time": end})["result"]
            resets = int(got[0]["value"][1]) if got else None
            print(f"app.log: {resets} resets, {rotations} rotations in the log")
            if resets != rotations:
                problems.append(f"resets() gives {resets}, want {rotations}")
        finally:
            stop([server], timeout=30)
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
