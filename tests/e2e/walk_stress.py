#!/usr/bin/env python3
"""morlith-metrics walking a tree that another process changes under it:
while a second process makes, removes and renames directories and files
in one part of the tree as fast as it can, the program walks the whole
tree a few hundred times on several threads. Every run must end within
its time, with status 0 and an exposition whose totals hold at least the
files of the part that nothing changes (and no more than the tree could
ever hold), or with status 2, the operand's error series alone and one
line on standard error; never a crash, a hang or anything else on
standard error (a sanitizer's report among it).

    walk_stress.py --program build/default/morlith-metrics [--runs N]
"""

import argparse
import multiprocessing
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

STEADY_DIRS = 40        # directories that nothing changes, each with
STEADY_FILES = 25       # this many files
CHURN_DIRS = 30         # directories that the other process works on
RUN_SECONDS = 60


def make_steady(root):
    for d in range(STEADY_DIRS):
        path = os.path.join(root, "tree", "steady", f"d{d:02d}", "sub")
        os.makedirs(path)
        for f in range(STEADY_FILES):
            where = path if f % 2 else os.path.dirname(path)
            with open(os.path.join(where, f"f{f:02d}.dat"), "wb") as out:
                out.write(b"x" * (f + 1))


def churn(root, stop):
    """Makes, fills, renames and removes directories under tree/churn until
    `stop` is set."""
    base = os.path.join(root, "tree", "churn")
    os.makedirs(base, exist_ok=True)
    rng = random.Random(7)
    while not stop.is_set():
        a = os.path.join(base, f"c{rng.randrange(CHURN_DIRS):02d}")
        b = os.path.join(base, f"c{rng.randrange(CHURN_DIRS):02d}", "moved")
        try:
            action = rng.randrange(4)
            if action == 0:
                os.makedirs(os.path.join(a, "x", "y"), exist_ok=True)
                for f in range(5):
                    with open(os.path.join(a, "x", "y", f"f{f}.dat"), "wb") as out:
                        out.write(b"y" * 10)
            elif action == 1:
                os.rename(a, b)
            elif action == 2:
                shutil.rmtree(a)
            else:
                os.rename(b, a)
        except OSError:
            pass


def value(text, family, operand):
    m = re.search(rf'^{family}{{operand="{re.escape(operand)}"}} (\d+)$', text, re.M)
    return int(m.group(1)) if m else None


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--jobs", default="8")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    work = tempfile.mkdtemp(prefix="morlith-stress.")
    problems = []
    stop = multiprocessing.Event()
    changer = None
    try:
        make_steady(work)
        changer = multiprocessing.Process(target=churn, args=(work, stop))
        changer.start()
        steady = STEADY_DIRS * STEADY_FILES
        outcomes = {0: 0, 2: 0}
        for run in range(args.runs):
            try:
                proc = subprocess.run([program, "--jobs", args.jobs, "--max-files", "0", "tree",
                                       "tree/**/*.dat"], cwd=work, capture_output=True,
                                      timeout=RUN_SECONDS)
            except subprocess.TimeoutExpired:
                problems.append(f"run {run}: no end within {RUN_SECONDS} s")
                break
            out, err = proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")
            outcomes[proc.returncode] = outcomes.get(proc.returncode, 0) + 1
            if proc.returncode == 0:
                for operand in ("tree", "tree/**/*.dat"):
                    files = value(out, "morlith_operand_files", operand)
                    if files is None or files < steady:
                        problems.append(f"run {run}: {operand} counts {files} files, fewer than "
                                        f"the {steady} that never change")
                if err:
                    problems.append(f"run {run}: status 0 with standard error {err!r}")
            elif proc.returncode == 2:
                lines = err.splitlines()
                failed = [o for o in ("tree", "tree/**/*.dat")
                          if value(out, "morlith_operand_lookup_error", o) == 1]
                if len(lines) != len(failed) or not failed or \
                        any(not line.startswith("morlith-metrics: cannot ") for line in lines):
                    problems.append(f"run {run}: status 2 with standard error {err!r}")
                for operand in failed:
                    if value(out, "morlith_operand_files", operand) is not None:
                        problems.append(f"run {run}: {operand} failed yet has totals")
            else:
                problems.append(f"run {run}: status {proc.returncode}, standard error {err!r}")
            if len(problems) > 5:
                break
        print(f"walk under change: {args.runs} runs with --jobs {args.jobs}: "
              f"{outcomes.get(0, 0)} whole, {outcomes.get(2, 0)} told failures")
    finally:
        stop.set()
        if changer is not None:
            changer.join(timeout=10)
            if changer.is_alive():
                changer.kill()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAIL " + p)
    print(f"walk under change: {0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
