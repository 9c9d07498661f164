#!/usr/bin/env python3
"""morlith-metrics through the real engine: Debian's node_exporter with the
textfile collector alone, and Debian's Prometheus server scraping it every
second with the shipped rules loaded, both started here on 127.0.0.1 at
free ports and stopped here.

While morlith-metrics --output rewrites the textfile every second, three
files that one pattern matches grow at three known rates, two files of a
directory grow, and a directory that a second pattern lists becomes
unreadable half way; beside them an operand whose name holds a double
quote, a backslash, a line feed and a byte that is not UTF-8. The server's
HTTP API must then give each file's size and growth rate (within 10 % of
the true one), the directory's total and its growth, the unreadable
operand's error series at 1 with MorlithLookupFailing pending or firing,
and no textfile scrape error at any time.

    scrape_test.py --program build/default/morlith-metrics
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

from servers import query, start_node_and_server, stop_and_remove, verdict

# Bytes per second that each growing file grows by: three that one pattern
# matches, two in a directory whose total is watched.
RATES = {"rates/slow.log": 20_000, "rates/middle.log": 50_000, "rates/fast.log": 100_000,
         "tree/a/one.dat": 30_000, "tree/b/two.dat": 70_000}
TREE_RATE = 100_000
GROWTH_SECONDS = 20     # how long they grow
STEP = 0.05             # seconds between two appends
HOSTILE = b'q"\\\n\xff.log'
HOSTILE_LABEL = 'q"\\\n\ufffd.log'


def grow(paths, stop):
    """Appends to each file of `paths` its rate of bytes a second, in steps,
    until `stop`."""
    files = {path: open(path, "ab", buffering=0) for path in paths}
    next_step = time.monotonic()
    try:
        while not stop.is_set():
            for path, f in files.items():
                f.write(b"x" * int(paths[path] * STEP))
            next_step += STEP
            time.sleep(max(0.0, next_step - time.monotonic()))
    finally:
        for f in files.values():
            f.close()


def within(got, want):
    return got is not None and abs(got - want) <= 0.1 * want


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--rules", required=True, help="the alerting rules to load")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    # Run as root, the program could read the directory made unreadable
    # below; without any capability root is held to the permissions too.
    launcher = ["setpriv", "--bounding-set=-all", "--no-new-privs"] if os.geteuid() == 0 else []

    work = tempfile.mkdtemp(prefix="morlith-scrape.")
    textfiles = os.path.join(work, "textfile")
    data = os.path.join(work, "data")
    os.mkdir(textfiles)
    os.mkdir(data)
    for path in list(RATES) + ["locked/app.log"]:
        os.makedirs(os.path.join(work, os.path.dirname(path)), exist_ok=True)
        open(os.path.join(work, path), "wb").close()
    with open(os.path.join(work.encode(), HOSTILE), "wb") as f:
        f.write(b"hostile")
    operands = ["rates/*.log", "tree", "locked/*.log", HOSTILE]

    servers, base = start_node_and_server(work, textfiles, args.rules, 1)
    problems = []
    try:

        def rewrite(expect):
            proc = subprocess.run(launcher + [program, "--output",
                                              os.path.join(textfiles, "morlith.prom")] + operands,
                                  cwd=work, stderr=subprocess.PIPE)
            if proc.returncode != expect:
                problems.append(f"morlith-metrics ended with {proc.returncode}, want {expect}: "
                                f"{proc.stderr!r}")

        stop = threading.Event()
        grower = threading.Thread(target=grow, args=({os.path.join(work, p): r
                                                      for p, r in RATES.items()}, stop))
        started = time.time()
        grower.start()
        locked = False
        try:
            while time.time() - started < GROWTH_SECONDS:
                if not locked and time.time() - started > GROWTH_SECONDS / 2:
                    os.chmod(os.path.join(work, "locked"), 0)
                    locked = True
                rewrite(2 if locked else 0)
                time.sleep(1)
        finally:
            stop.set()
            grower.join()
        stopped = time.time()
        # Once more with the final sizes, then time for two scrapes.
        rewrite(2)
        time.sleep(2.5)
        now = time.time()

        rates = {}
        for series in query(base, 'rate(morlith_file_size_bytes{operand="rates/*.log"}[15s])',
                            at=stopped - 1):
            rates[series["metric"].get("file")] = float(series["value"][1])
        for path, rate in RATES.items():
            if path.startswith("rates/"):
                true_rate = os.path.getsize(os.path.join(work, path)) / (stopped - started)
                if not within(rates.get(path), true_rate):
                    problems.append(f"rate of {path}: want {true_rate:.0f} B/s within 10 %, "
                                    f"got {rates.get(path)}")
                if abs(true_rate - rate) > 0.1 * rate:
                    problems.append(f"{path} grew by {true_rate:.0f} B/s, not {rate}")

        total = query(base, 'morlith_operand_size_bytes{operand="tree"}')
        final = sum(os.path.getsize(os.path.join(work, p)) for p in RATES if p.startswith("tree/"))
        if len(total) != 1 or int(float(total[0]["value"][1])) != final:
            problems.append(f"the tree's total: want {final}, got {total}")
        tree = query(base, 'deriv(morlith_operand_size_bytes{operand="tree"}[15s])', at=stopped - 1)
        tree_rate = float(tree[0]["value"][1]) if tree else None
        true_tree_rate = final / (stopped - started)
        if not within(tree_rate, true_tree_rate):
            problems.append(f"the tree's growth: want {true_tree_rate:.0f} B/s within 10 %, "
                            f"got {tree_rate}")

        error = query(base, 'morlith_operand_lookup_error{operand="locked/*.log"}')
        if len(error) != 1 or error[0]["value"][1] != "1":
            problems.append(f"the unreadable operand's error series: want 1, got {error}")
        alerts = query(base, 'ALERTS{alertname="MorlithLookupFailing",operand="locked/*.log"}')
        if not alerts or alerts[0]["metric"].get("alertstate") not in ("pending", "firing"):
            problems.append(f"MorlithLookupFailing: want it pending or firing, got {alerts}")

        window = int(now - started) + 1
        errors = query(base, f"max_over_time(node_textfile_scrape_error[{window}s])", at=now)
        scrapes = query(base, f"count_over_time(node_textfile_scrape_error[{window}s])", at=now)
        if not errors or float(errors[0]["value"][1]) != 0:
            problems.append(f"node_textfile_scrape_error was not 0 throughout: {errors}")
        if not scrapes or float(scrapes[0]["value"][1]) < GROWTH_SECONDS // 2:
            problems.append(f"too few scrapes of the textfile: {scrapes}")

        hostile = query(base, 'morlith_file_size_bytes{operand=~"(?s)q.*"}')
        if len(hostile) != 1 or hostile[0]["metric"].get("file") != HOSTILE_LABEL or \
                hostile[0]["value"][1] != "7":
            problems.append(f"the hostile name's series: want file={HOSTILE_LABEL!r} and 7, "
                            f"got {hostile}")
        print("scrape_test: rates " + ", ".join(f"{p} {r:.0f} B/s" for p, r in sorted(rates.items()))
              + f"; tree {tree_rate:.0f} B/s (true {true_tree_rate:.0f}); "
              f"{scrapes[0]['value'][1] if scrapes else 0} textfile scrapes, no scrape error")
    finally:
        os.chmod(os.path.join(work, "locked"), 0o755)
        stop_and_remove(servers, work, problems)
    return verdict(problems, "prometheus scrape")


if __name__ == "__main__":
    sys.exit(main())
