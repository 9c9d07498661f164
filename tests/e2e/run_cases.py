#!/usr/bin/env python3
"""Runs the end-to-end cases in cases.txt against a build of morlith, or
those in metrics_cases.txt against a build of morlith-metrics.

    run_cases.py --program build/default/morlith
    run_cases.py --windows --program "/usr/lib/wine/wine64 build/windows-x64/morlith.exe"
    run_cases.py --metrics --program build/default/morlith-metrics

Each case runs the program once (or several times at once) in a fresh
directory holding one of the fixtures of fixtures.py, with real files, real
times and the real time-zone database, and compares its standard output,
standard error and exit status byte for byte with the case's line.
"""

import argparse
import collections
import concurrent.futures
import datetime
import os
import re
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zoneinfo

import fixtures

HERE = os.path.dirname(os.path.abspath(__file__))

BANNER = (b"Morlith v1.0 - released December 2026 by the morlith developers\n"
          b"This FREE utility and more can be found at https://morlith.example/.\n")
USAGE = (b"\nUsage:  MORLITH <filename>\n\n"
         b"This program reads the file's attributes and dumps (to stdout)\n"
         b"the following fields in a comma-delimited format:\n"
         b"   filename, size, created, updated, accessed, currenttime\n"
         b"The output can be piped to a file for a running analysis of file growth.\n")

# The HELP and TYPE lines of each family of morlith-metrics: {H:NAME}.
HELP = {
    "matched": (b"morlith_file_matched", b"1 when the operand named or matched a directory "
                b"entry, 0 when nothing matched."),
    "size": (b"morlith_file_size_bytes", b"Size of the entry that the operand named or "
             b"matched, in bytes."),
    "created": (b"morlith_file_created_time_seconds", b"Birth time of the entry, in seconds "
                b"since 1970-01-01 UTC; no sample where the file system records none."),
    "updated": (b"morlith_file_updated_time_seconds", b"Last-write time of the entry, in "
                b"seconds since 1970-01-01 UTC."),
    "accessed": (b"morlith_file_accessed_time_seconds", b"Last-access time of the entry, in "
                 b"seconds since 1970-01-01 UTC."),
}

# The Windows C runtime knows no zone names, only its own TZ form; its
# daylight-saving dates are the US ones, so cases that run there keep clear
# of the weeks in which the zones' rules differ.
WINDOWS_ZONES = {
    "UTC": "UTC0",
    "Europe/Berlin": "CET-1CEST",
    "America/New_York": "EST5EDT",
    "Asia/Kolkata": "IST-5:30",
    "America/Los_Angeles": "PST8PDT",
    "Pacific/Honolulu": "HST10",
}


# The program under test: the command that starts it, whether it is a
# Windows build (run under Wine: CR LF lines, Windows TZ forms) and whether
# it is morlith-metrics (its output an exposition in bytes, with line feeds
# alone on every platform, checked by promtool).
Program = collections.namedtuple("Program", "argv windows metrics")


def decode(field):
    """A table field with \\n, \\", \\xNN and \\\\ escapes as bytes."""
    return field.encode("latin-1").decode("unicode_escape").encode("latin-1")


def expand_operand(word):
    """{rep:N:TEXT} repeats TEXT N times; {x:NN} is the byte NN."""
    word = re.sub(r"\{rep:(\d+):([^}]*)\}", lambda m: m.group(2) * int(m.group(1)), word)
    raw = word.encode("utf-8", "surrogateescape")
    return re.sub(rb"\{x:([0-9a-fA-F]{2})\}", lambda m: bytes([int(m.group(1), 16)]), raw)


class Case:
    def __init__(self, line, number):
        fields = [f.strip() for f in line.split(" | ")]
        if len(fields) != 9:
            sys.exit(f"cases.txt:{number}: want 9 fields, got {len(fields)}")
        (self.name, self.platforms, self.zone, self.fixture, self.io, operands,
         status, self.stdout, self.stderr) = fields
        self.number = number
        self.operands = [expand_operand(w) for w in shlex.split(operands)]
        # "0/2": each of several runs may end either way (a disk that fills
        # while they run).
        self.statuses = {-signal.SIGPIPE} if status == "SIGPIPE" else \
            {int(s) for s in status.split("/")}
        # io: KIND[@PLACE][+MODIFIER...]; see cases.txt.
        io, *mods = self.io.split("+")
        self.kind, _, place = io.partition("@")
        self.has_log_place = bool(place)
        self.log_place = place.split(":") if place else ["disk", "0"]
        self.prefill = int(self.log_place[-1])
        self.mods = dict(m.partition(":")[::2] for m in mods)

    @property
    def writes_output(self):
        """output (the program writes the log with --output itself) or
        rewrite:N (it does so N times while another thread reads it)."""
        return self.kind == "output" or self.kind.startswith("rewrite:")

    def needs_root(self):
        return "nobody" in self.mods or self.log_place[0] == "tmpfs" or \
            self.fixture.endswith("@ext4")


def stamp(t, zone):
    return datetime.datetime.fromtimestamp(t, zoneinfo.ZoneInfo(zone)).strftime("%Y%m%d %H%M%S")


def expectation(text, case, windows, status=None, text_stream=True):
    """The expected bytes as a regular expression: {B} is the banner, {U} the
    usage text, {P} the progress line, {NOW} a timestamp of the time the case
    ran, {ANY} any timestamp, {OPT} any timestamp or none, {BORN} the birth
    time of a fixture file, {TEXT} any text within the line, {ALL} any text
    at all, {INT} any
    unsigned number, {H:FAMILY} the HELP and TYPE lines of a family of
    morlith-metrics, {IF2:TEXT} the text when the run ended with status 2,
    nothing otherwise, and {rep:N:TEXT} the text N times."""
    text = re.sub(r"\{IF2:([^}]*)\}", lambda m: m.group(1) if status == 2 else "", text)
    text = re.sub(r"\{rep:(\d+):([^}]*)\}", lambda m: m.group(2) * int(m.group(1)), text)
    out = re.escape(decode(text))
    out = out.replace(re.escape(b"{B}"), re.escape(BANNER))
    out = out.replace(re.escape(b"{U}"), re.escape(USAGE))
    progress = b"Watching File " + (case.operands[0] if case.operands else b"") + b"...\n"
    out = out.replace(re.escape(b"{P}"), re.escape(progress))
    out = out.replace(re.escape(b"{NOW}"), rb"(\d{8} \d{6})")
    out = out.replace(re.escape(b"{ANY}"), rb"\d{8} \d{6}")
    out = out.replace(re.escape(b"{OPT}"), rb"(?:\d{8} \d{6})?")
    out = out.replace(re.escape(b"{TEXT}"), rb"[^\n]*")
    out = out.replace(re.escape(b"{ALL}"), rb".*")
    out = out.replace(re.escape(b"{INT}"), rb"\d+")
    for key, (name, help_text) in HELP.items():
        lines = b"# HELP " + name + b" " + help_text + b"\n# TYPE " + name + b" gauge\n"
        out = out.replace(re.escape(b"{H:" + key.encode() + b"}"), re.escape(lines))
    # Wine passes a Linux file's last-write time off as its creation time, and
    # the test cannot set it; only a real Windows volume has the real one.
    born = rb"(?:\d{8} \d{6})?" if windows else rb"(\d{8} \d{6})"
    out = out.replace(re.escape(b"{BORN}"), born)
    if windows and text_stream:
        out = out.replace(re.escape(b"\n"), re.escape(b"\r\n"))
    return re.compile(out, re.DOTALL)


def check(pattern, got, case, window):
    """None when `got` matches, else why not."""
    m = pattern.fullmatch(got)
    if m is None:
        return "no match"
    low, high = stamp(window[0], case.zone), stamp(window[1], case.zone)
    for now in m.groups():
        if not low.encode() <= now <= high.encode():
            return f"time {now.decode()} outside the run ({low} to {high})"
    return None


# The longest a single run may take, under sanitizers and Wine alike.
RUN_SECONDS = 10


def limits(mods):
    """The resource limits that the case's modifiers set in the child:
    fsize:BYTES (the largest file it may write) and nofile:N (open files)."""
    def apply():
        if "fsize" in mods:
            size = int(mods["fsize"])
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        if "nofile" in mods:
            n = int(mods["nofile"])
            resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
    return apply


def needs_no_loader(path):
    """True when `path` is an ELF program without an interpreter, so that it
    starts without opening a shared library: only such a program can run
    with the file limits of the nofile cases at all."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF" or head[4] != 2:
            return False
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    PT_INTERP = 3
    return all(struct.unpack_from("<I", table, i * phentsize)[0] != PT_INTERP
               for i in range(phnum))


def windows_path(path):
    """A Linux path as Wine's drive Z: names it."""
    return "Z:" + path.replace("/", "\\")


# Wine 8's 64-bit loader now and then fails an assertion of the Linux dynamic
# loader while the process ends (status 127), whatever the program did; such
# a run is made once more, and said so.
WINE_EXIT_FAULT = b"Inconsistency detected by ld.so: dl-fini.c"


def churn(root, stop):
    """Removes and makes again the churn files until `stop` is set, so that
    an entry may vanish between the directory scan and its lookup."""
    i = 0
    while not stop.is_set():
        path = os.path.join(root, f"churn-{i % 64:03d}.log")
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        open(path, "wb").close()
        i += 1


def read_whole(path, reader, stop):
    """Reads `path` in a loop until `stop` is set; the first read that is
    not a whole text as reader["pattern"] gives it goes to reader["torn"]."""
    while not stop.is_set():
        try:
            with open(path, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            continue
        reader["reads"] += 1
        if reader["torn"] is None and reader["pattern"].fullmatch(text) is None:
            reader["torn"] = text


def promtool_check(text):
    """None when promtool takes `text` as a valid exposition, else what it
    said."""
    proc = subprocess.run(["promtool", "check", "metrics"], input=text,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return None if proc.returncode == 0 else proc.stdout.decode(errors="replace").strip()


# Wine 8's 64-bit loader now and then fails an assertion of the Linux dynamic
# loader while the process ends (status 127), whatever the program did; such
# a run is made once more, and said so.
WINE_EXIT_FAULT = b"Inconsistency detected by ld.so: dl-fini.c"


def run_once(program, case, root, env, log_path):
    result = run_one(program, case, root, env, log_path)
    if program.windows and result[0] == 127 and WINE_EXIT_FAULT in result[1]:
        print(f"NOTE {case.name}: Wine failed in its loader at exit; run once more")
        result = run_one(program, case, root, env, log_path)
    return result


def run_one(program, case, root, env, log_path):
    """One run of the program for `case`: its status and standard error."""
    windows = program.windows
    argv = program.argv + case.operands
    stdout_target, extra = None, {}
    if "nobody" in case.mods:
        # An unprivileged user, for whom permissions count (root passes them).
        argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
    if "fsize" in case.mods or "nofile" in case.mods:
        extra["preexec_fn"] = limits(case.mods)
    if case.writes_output:
        # morlith-metrics writes the file that stands for the log itself.
        target = windows_path(log_path) if windows else log_path
        argv = program.argv + ["--output", target] + case.operands
        stdout_target = subprocess.DEVNULL
    elif windows and case.has_log_place:
        # A log with a place of its own is appended to by cmd.exe's ">>", as
        # a scheduled job on Windows appends to it: through a handle of
        # Windows' own, which can be locked and cut back (a handle that Wine
        # makes of a Linux descriptor can be neither).
        line = " ".join([windows_path(program.argv[-1])] + [o.decode() for o in case.operands])
        argv = program.argv[:-1] + ["cmd", "/c", f"{line} >> {windows_path(log_path)}"]
    elif case.kind == "file" or case.kind.startswith(("concurrent:", "churn:")):
        stdout_target = open(log_path, "ab")
    elif case.kind == "full":
        stdout_target = open("/dev/full", "wb")
    elif case.kind == "closed":
        extra["preexec_fn"] = lambda: os.close(1)
    elif case.kind == "pipe-closed":
        read_end, write_end = os.pipe()
        os.close(read_end)
        stdout_target = write_end
    else:
        sys.exit(f"cases.txt:{case.number}: unknown io {case.io}")
    try:
        # Every case, hostile patterns and huge directories included, must
        # finish at once; a run that hangs fails its case.
        proc = subprocess.run(argv, cwd=root, env=env, stdout=stdout_target,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              timeout=RUN_SECONDS, **extra)
    except subprocess.TimeoutExpired as e:
        return f"no end within {RUN_SECONDS} s", e.stderr or b""
    finally:
        if isinstance(stdout_target, int):
            if stdout_target >= 0:
                os.close(stdout_target)
        elif stdout_target is not None:
            stdout_target.close()
    return proc.returncode, proc.stderr


def case_env(program, case):
    """The environment of a run: the case's time zone, and what Wine needs."""
    # Wine reads the names of Linux files in the locale's encoding.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "LC_ALL": "C.UTF-8" if program.windows else "C",
           "TZ": WINDOWS_ZONES[case.zone] if program.windows else case.zone}
    for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "HOME"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def run_runs(program, case, root, log_path):
    """The case's runs as its io asks: the list of (status, stderr) and the
    reader's findings for a rewrite case (else None)."""
    env = case_env(program, case)
    reader = None
    if case.kind.startswith("concurrent:"):
        runs = int(case.kind.split(":")[1])
        with concurrent.futures.ThreadPoolExecutor(max_workers=runs) as pool:
            results = list(pool.map(
                lambda _: run_once(program, case, root, env, log_path), range(runs)))
    elif case.kind.startswith(("churn:", "rewrite:")):
        # churn: runs one after another while the directory changes under
        # them; each run leaves either nothing or one whole record.
        # rewrite: runs one after another, each rewriting the output, while
        # it is read in a loop; every read must see a whole text.
        runs = int(case.kind.split(":")[1])
        stop = threading.Event()
        if case.kind.startswith("churn:"):
            changer = threading.Thread(target=churn, args=(root, stop))
        else:
            reader = {"reads": 0, "torn": None,
                      "pattern": expectation(case.stdout, case, program.windows,
                                             text_stream=False)}
            changer = threading.Thread(target=read_whole, args=(log_path, reader, stop))
        changer.start()
        try:
            results = [run_once(program, case, root, env, log_path) for _ in range(runs)]
        finally:
            stop.set()
            changer.join()
    else:
        results = [run_once(program, case, root, env, log_path)]
    return results, reader


def check_output(program, case, results, log, seed, log_dir):
    """What the runs left in the log or the output file against the case:
    the problems found, and the output that the expected text must match."""
    problems = []
    if case.writes_output:
        # The output is replaced whole: by a new text when the run succeeded,
        # not at all when it did not; no temporary file stays behind.
        if results[-1][0] != 0 and log != seed:
            problems.append("the output changed although the run failed")
        left = sorted(set(os.listdir(log_dir)) - {"out.prom"})
        if left:
            problems.append(f"files left beside the output: {left}")
        return problems, log if results[-1][0] == 0 else b""
    # What the log held before stays as it was; the runs only append.
    if not log.startswith(seed):
        problems.append(f"the log's first {len(seed)} bytes changed")
    return problems, log[len(seed):]


def check_runs(program, case, results, reader, stdout, window):
    """The problems of the runs' statuses, standard error and output."""
    problems = []
    runs = len(results)
    if reader is not None:
        if reader["torn"] is not None:
            problems.append(f"a read of the output saw a part: {reader['torn']!r}")
        if reader["reads"] < runs:
            problems.append(f"the output was read only {reader['reads']} times")
    for status, stderr in results:
        if status not in case.statuses:
            problems.append(f"status: want {'/'.join(map(str, sorted(case.statuses)))}, "
                            f"got {status}")
        why = check(expectation(case.stderr, case, program.windows, status), stderr, case, window)
        if why:
            problems.append(f"stderr ({why}):\n  want {decode(case.stderr)!r}\n  got  {stderr!r}")
    out_pattern = expectation(case.stdout, case, program.windows, text_stream=not program.metrics)
    lines = [stdout] if runs == 1 or case.writes_output else stdout.splitlines(keepends=True)
    if case.kind.startswith("churn:"):
        if len(lines) > runs:
            problems.append(f"stdout: want at most {runs} lines, got {len(lines)}")
    elif len(case.statuses) > 1:
        # Every run that succeeded left one line, every other run nothing.
        succeeded = sum(1 for status, _ in results if status == 0)
        if len(lines) != succeeded:
            problems.append(f"stdout: want {succeeded} lines (one per run with status 0), "
                            f"got {len(lines)}")
    elif len(lines) != runs and not case.writes_output:
        problems.append(f"stdout: want {runs} lines, got {len(lines)}")
    for line in lines:
        why = check(out_pattern, line, case, window)
        if why:
            problems.append(f"stdout ({why}):\n  want {decode(case.stdout)!r}\n  got  {line!r}")
            break
    if program.metrics and stdout.startswith(b"# HELP"):
        why = promtool_check(stdout)
        if why:
            problems.append(f"promtool check metrics: {why}")
    return problems


def run_case(program, case, roots, shared):
    """Makes the case's fixture and log, runs it and checks the outcome;
    returns the problems found."""
    mounts = []
    try:
        root, start = fixtures.make_fixture(case.fixture, roots, shared, mounts)
        log_path, seed = fixtures.make_log(case, roots["disk"], mounts, program.windows)
        results, reader = run_runs(program, case, root, log_path)
        window = (start - 1, int(time.time()) + 1)
        with open(log_path, "rb") as f:
            log = f.read()
        problems, stdout = check_output(program, case, results, log, seed,
                                        os.path.dirname(log_path))
        problems += check_runs(program, case, results, reader, stdout, window)
        return sorted(set(problems), key=problems.index)
    finally:
        for target in reversed(mounts):
            fixtures.unmount(target)


def read_cases(path):
    cases = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.strip() and not line.lstrip().startswith("#"):
                cases.append(Case(line, number))
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True,
                        help="the command that starts the program, split like a shell would")
    parser.add_argument("--windows", action="store_true",
                        help="the program is the Windows build: CR LF lines, Windows TZ forms")
    parser.add_argument("--metrics", action="store_true",
                        help="the program is morlith-metrics: the cases of metrics_cases.txt, "
                             "each output checked with promtool")
    parser.add_argument("--cases")
    parser.add_argument("--only", help="run only the cases whose name matches this expression")
    args = parser.parse_args()
    cases_file = args.cases or os.path.join(HERE, "metrics_cases.txt" if args.metrics
                                            else "cases.txt")
    if args.metrics and shutil.which("promtool") is None:
        sys.exit("run_cases.py: --metrics needs promtool (Debian's prometheus package)")

    # The cases run in directories of their own.
    program = Program([os.path.abspath(w) if os.path.exists(w) else w
                       for w in shlex.split(args.program)], args.windows, args.metrics)
    platform = "windows" if args.windows else "linux"
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="morlith-e2e.") as disk_root, \
            tempfile.TemporaryDirectory(prefix="morlith-e2e.", dir="/dev/shm") as shm_root:
        roots = {"disk": disk_root, "shm": shm_root}
        shared = {}
        for case in read_cases(cases_file):
            if args.only and not re.search(args.only, case.name):
                continue
            if case.platforms not in ("all", platform):
                skipped += 1
                continue
            if "nofile" in case.mods and not needs_no_loader(program.argv[-1]):
                print(f"SKIP {case.name} ({os.path.basename(cases_file)}:{case.number}): the program needs the "
                      "dynamic loader, which cannot start with so few files")
                skipped += 1
                continue
            if case.needs_root() and os.geteuid() != 0:
                print(f"SKIP {case.name} ({os.path.basename(cases_file)}:{case.number}): needs root to mount or "
                      "to change user")
                skipped += 1
                continue
            problems = run_case(program, case, roots, shared)
            if problems:
                failed += 1
                print(f"FAIL {case.name} ({os.path.basename(cases_file)}:{case.number})")
                for p in problems:
                    print("  " + p.replace("\n", "\n  "))
            else:
                passed += 1
    what = "metrics " if args.metrics else ""
    print(f"end-to-end {what}({platform}): {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
