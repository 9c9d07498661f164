#!/usr/bin/env python3
"""morlith-metrics at a fleet's scale through the real engine: an operand
list of 200 patterns over a tree of 100,000 files, which without a budget
would give some 800,000 series, written at the default budget into the
textfile of Debian's node_exporter, which Debian's Prometheus server
scrapes every 5 seconds (both started here on 127.0.0.1 at free ports and
stopped here).

Every scrape must succeed (up 1, no textfile scrape error) while the
textfile is rewritten; the series labelled with a file must stay within
the budget; the largest file of the tree must be among those that have
series; every operand's totals and matches must be whole; and the rule
that tells of series left out must name the operands that lost some.

    fleet_scrape_test.py --program build/default/morlith-metrics --rules RULES
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

from servers import query, start_node_and_server, stop_and_remove, verdict

DIRECTORIES = 1000
FILES_EACH = 100
BUDGET = 10000          # morlith-metrics' default --max-series
SCRAPE_SECONDS = 5
REWRITES = 4            # rewrites of the textfile while the server scrapes
BIG = "t/d537/big.log"  # the tree's largest file, 10 MiB
OPERANDS = [f"t/d{i:02d}?/*" for i in range(100)] + [f"t/d{i:02d}?/*.log" for i in range(100)]


def make_tree(root):
    """DIRECTORIES directories of FILES_EACH files of 1 to 100 bytes, and BIG."""
    for d in range(DIRECTORIES):
        path = os.path.join(root, "t", f"d{d:03d}")
        os.makedirs(path)
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for f in range(FILES_EACH):
                out = os.open(f"f{f:02d}.log", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(out, b"x" * (f + 1))
                os.close(out)
        finally:
            os.close(fd)
    with open(os.path.join(root, BIG), "wb") as f:
        f.truncate(10 * 2**20)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--rules", required=True, help="the alerting rules to load")
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    work = tempfile.mkdtemp(prefix="morlith-fleet.")
    textfiles = os.path.join(work, "textfile")
    os.mkdir(textfiles)
    os.mkdir(os.path.join(work, "data"))
    make_tree(work)
    with open(os.path.join(work, "operands.txt"), "w") as f:
        f.write("\n".join(OPERANDS) + "\n")
    textfile = os.path.join(textfiles, "morlith.prom")

    servers, base = start_node_and_server(work, textfiles, args.rules, SCRAPE_SECONDS)
    problems = []
    try:

        def run(*extra, output=textfile):
            started = time.monotonic()
            proc = subprocess.run([program, "--output", output, "--operands-from",
                                   "operands.txt", *extra], cwd=work, stderr=subprocess.PIPE)
            took = time.monotonic() - started
            if proc.returncode != 0:
                problems.append(f"morlith-metrics ended with {proc.returncode}: {proc.stderr!r}")
            return took, proc.stderr

        # What the trial's operand list gave without a budget, for the record.
        unbounded = os.path.join(work, "unbounded.txt")
        run("--max-series", "100000000", output=unbounded)
        with open(unbounded, "rb") as f:
            unbounded_series = sum(1 for line in f if not line.startswith(b"#"))
        unbounded_bytes = os.path.getsize(unbounded)
        os.unlink(unbounded)

        started = time.time()
        took, stderr = run()
        if b"past the budget of 10000 series" not in stderr:
            problems.append(f"the budget's cut was not told on standard error: {stderr!r}")
        for _ in range(REWRITES - 1):
            time.sleep(SCRAPE_SECONDS * 1.5)
            run()
        # Time for two more scrapes of the last textfile.
        time.sleep(2 * SCRAPE_SECONDS + 1)
        now = time.time()
        window = int(now - started)

        ups = query(base, f'min_over_time(up{{job="node"}}[{window}s])', at=now)
        scrapes = query(base, f'count_over_time(up{{job="node"}}[{window}s])', at=now)
        if not ups or float(ups[0]["value"][1]) != 1:
            problems.append(f"a scrape failed (up went to 0): {ups}")
        if not scrapes or float(scrapes[0]["value"][1]) < 4:
            problems.append(f"too few scrapes: {scrapes}")
        errors = query(base, f"max_over_time(node_textfile_scrape_error[{window}s])", at=now)
        if not errors or float(errors[0]["value"][1]) != 0:
            problems.append(f"node_textfile_scrape_error was not 0 throughout: {errors}")
        duration = query(base, f'max_over_time(scrape_duration_seconds{{job="node"}}[{window}s])',
                         at=now)
        samples = query(base, f'max_over_time(scrape_samples_scraped{{job="node"}}[{window}s])',
                        at=now)

        per_file = query(base, 'count({__name__=~"morlith_(file|directory)_.+"})')
        per_file = int(per_file[0]["value"][1]) if per_file else 0
        if not 0 < per_file <= BUDGET:
            problems.append(f"series labelled with a file: want at most {BUDGET}, got {per_file}")
        big = query(base, f'morlith_file_size_bytes{{file="{BIG}"}}')
        if len(big) != 2 or any(s["value"][1] != str(10 * 2**20) for s in big):
            problems.append(f"the largest file's series: want one for each of its two operands, "
                            f"got {big}")
        files = query(base, "sum(morlith_operand_files)")
        matches = query(base, "sum(morlith_operand_matches)")
        want_files = 2 * DIRECTORIES * FILES_EACH + 2
        if not files or int(files[0]["value"][1]) != want_files:
            problems.append(f"the operands' totals: want {want_files} files, got {files}")
        if not matches or int(matches[0]["value"][1]) != want_files:
            problems.append(f"the operands' matches: want {want_files}, got {matches}")
        left_out = query(base, "ALERTS{alertname=\"MorlithSeriesLeftOut\"}")
        if len(left_out) < 100:
            problems.append(f"MorlithSeriesLeftOut: want the operands that lost series pending, "
                            f"got {len(left_out)}")

        print(f"fleet scrape: {len(OPERANDS)} operands over {DIRECTORIES * FILES_EACH + 1} files; "
              f"without a budget {unbounded_series} samples, {unbounded_bytes} bytes; at the "
              f"default budget {per_file} series labelled with a file, "
              f"{os.path.getsize(textfile)} bytes, written in {took:.2f} s; "
              f"{scrapes[0]['value'][1] if scrapes else 0} scrapes at {SCRAPE_SECONDS} s, "
              f"longest {float(duration[0]['value'][1]) if duration else 0:.3f} s, "
              f"at most {samples[0]['value'][1] if samples else '?'} samples, all up")
    finally:
        stop_and_remove(servers, work, problems)
    return verdict(problems, "fleet scrape")


if __name__ == "__main__":
    sys.exit(main())
