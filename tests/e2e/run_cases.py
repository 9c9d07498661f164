#!/usr/bin/env python3
"""Runs the end-to-end cases in cases.txt against a build of morlith,
those in metrics_cases.txt against a build of morlith-metrics, or those in
report_cases.txt against a build of morlith-report.

    run_cases.py --program build/default/morlith
    run_cases.py --windows --program "/usr/lib/wine/wine64 build/windows-x64/morlith.exe"
    run_cases.py --metrics --program build/default/morlith-metrics
    run_cases.py --report --program build/default/morlith-report

Each case runs the program once (or several times at once) in a fresh
directory holding one of the fixtures of fixtures.py, with real files, real
times and the real time-zone database, and compares its standard output,
standard error and exit status byte for byte with the case's line.
"""

import argparse
import collections
import concurrent.futures
import contextlib
import datetime
import errno
import os
import random
import re
import resource
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zoneinfo

import fixtures

HERE = os.path.dirname(os.path.abspath(__file__))

# The banner, for the version that --project-version gives.
BANNER = (b"Morlith v{V} - released December 2026 by the morlith developers\n"
          b"This FREE utility and more can be found at https://morlith.example/.\n")
USAGE = (b"\nUsage:  MORLITH <filename>\n\n"
         b"This program reads the file's attributes and dumps (to stdout)\n"
         b"the following fields in a comma-delimited format:\n"
         b"   filename, size, created, updated, accessed, currenttime\n"
         b"The output can be piped to a file for a running analysis of file growth.\n")

# The version under test, set from --project-version.
VERSION = [b""]

# The end of a usage error of morlith-metrics: {MU}.
METRICS_USAGE = (b"Usage: morlith-metrics [--output FILE] [--max-files N] [--max-series N]\n"
                 b"                       [--keep size|path] [--exclude PATTERN]... [--max-depth N]\n"
                 b"                       [--jobs N] [--operands-from FILE] [--] [OPERAND...]\n"
                 b"Try 'morlith-metrics --help' for more information.\n")

# The HELP and TYPE lines of each family of morlith-metrics: {H:NAME}.
HELP = {
    "size": (b"morlith_file_size_bytes", b"Size in bytes of an entry that the operand names or "
             b"matches; none for a directory."),
    "created": (b"morlith_file_created_time_seconds", b"Birth time of an entry that the operand "
                b"names or matches, in seconds since 1970-01-01 UTC; no sample where the file "
                b"system records none."),
    "updated": (b"morlith_file_updated_time_seconds", b"Last-write time of an entry that the "
                b"operand names or matches, in seconds since 1970-01-01 UTC."),
    "accessed": (b"morlith_file_accessed_time_seconds", b"Last-access time of an entry that the "
                 b"operand names or matches, in seconds since 1970-01-01 UTC."),
    "files": (b"morlith_operand_files", b"Files that the operand covers: its matches that are "
              b"not directories and every file beneath a matched directory; 0 when nothing "
              b"matched."),
    "bytes": (b"morlith_operand_size_bytes", b"Total size in bytes of the files that the operand "
              b"covers."),
    "dfiles": (b"morlith_directory_files", b"Files beneath a directory that the operand names or "
               b"matches, counted as for the operand's totals."),
    "dbytes": (b"morlith_directory_size_bytes", b"Total size in bytes of the files beneath a "
               b"directory that the operand names or matches."),
    "dallocated": (b"morlith_directory_allocated_bytes", b"Bytes on the disk that the files "
                   b"beneath a directory that the operand names or matches take, as du counts "
                   b"them; none on Windows."),
    "doldest": (b"morlith_directory_oldest_file_time_seconds", b"Last-write time of the oldest "
                b"file beneath a directory that the operand names or matches, in seconds since "
                b"1970-01-01 UTC; no sample when it holds none."),
    "dnewest": (b"morlith_directory_newest_file_time_seconds", b"Last-write time of the newest "
                b"file beneath a directory that the operand names or matches, in seconds since "
                b"1970-01-01 UTC; no sample when it holds none."),
    "allocated": (b"morlith_operand_allocated_bytes", b"Bytes on the disk that the files the "
                  b"operand covers take, as du counts them: blocks allocated, a file with several "
                  b"hard links once; none on Windows."),
    "oldest": (b"morlith_operand_oldest_file_time_seconds", b"Last-write time of the oldest file "
               b"that the operand covers, in seconds since 1970-01-01 UTC; no sample when it "
               b"covers none."),
    "newest": (b"morlith_operand_newest_file_time_seconds", b"Last-write time of the newest file "
               b"that the operand covers, in seconds since 1970-01-01 UTC; no sample when it "
               b"covers none."),
    "matches": (b"morlith_operand_matches", b"Entries that the operand names or matches, those "
                b"without series of their own (past --max-files or --max-series) among them."),
    "error": (b"morlith_operand_lookup_error", b"1 when the operand could not be looked up whole "
              b"(a directory that cannot be listed or searched, an I/O error), else 0; the "
              b"operand has no other series then."),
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
# Windows build (run under Wine: CR LF lines, Windows TZ forms), whether it
# is morlith-metrics (its output an exposition in bytes, with line feeds
# alone on every platform, checked by promtool), and whether it is
# morlith-report (its output in bytes, line feeds alone, too).
Program = collections.namedtuple("Program", "argv windows metrics report")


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
        # operands:N adds N operands that name nothing, for a long output.
        self.operands += [f"missing-{i:03d}.log".encode()
                          for i in range(int(self.mods.get("operands", 0)))]

    @property
    def writes_output(self):
        """output (the program writes the log with --output itself) or
        rewrite:N (it does so N times while another thread reads it)."""
        return self.kind == "output" or self.kind.startswith(("rewrite:", "killed:"))

    def needs_root(self):
        """Cases that mount, change user or owner, or make a device."""
        return bool({"nobody", "caps", "owner", "nochown"} & self.mods.keys()) or \
            self.mods.get("as") == "device" or self.log_place[0] == "tmpfs" or \
            "@ext4" in self.fixture or self.fixture in fixtures.ROOT_FIXTURES


# TZ values of cases that the zone database does not hold, and the zone the
# C library takes them for: a rule in the POSIX form, a zone that does not
# exist.
ZONE_ALIASES = {"UTC0": "UTC", "Nowhere/Land": "UTC"}


def stamp(t, zone):
    if zone == "-":
        return time.strftime("%Y%m%d %H%M%S", time.localtime(t))
    zone = zoneinfo.ZoneInfo(ZONE_ALIASES.get(zone, zone))
    return datetime.datetime.fromtimestamp(t, zone).strftime("%Y%m%d %H%M%S")


def expectation(text, case, windows, status=None, text_stream=True):
    """The expected bytes as a regular expression: {B} is the banner, {U}
    the usage text, {MU} the end of a usage error of morlith-metrics, {P}
    the progress line, {NOW} a timestamp of the time the case ran, {ANY} any
    timestamp, {OPT} any timestamp or none, {BORN} the birth time of a
    fixture file, {TEXT} any text within the line, {ALL} any text at all,
    {INT} any unsigned number, {FRAG} the note of a fragment or nothing,
    {H:FAMILY} the HELP and TYPE lines of a family of morlith-metrics,
    {IF2:TEXT} the text when the run ended with status 2, nothing
    otherwise, and {rep:N:TEXT} the text N times."""
    text = re.sub(r"\{IF2:((?:[^{}]|\{[^{}]*\})*)\}", lambda m: m.group(1) if status == 2 else "",
                  text)
    text = re.sub(r"\{rep:(\d+):([^}]*)\}", lambda m: m.group(2) * int(m.group(1)), text)
    out = re.escape(decode(text))
    out = out.replace(re.escape(b"{B}"), re.escape(BANNER))
    out = out.replace(re.escape(b"{V}"), re.escape(VERSION[0]))
    out = out.replace(re.escape(b"{U}"), re.escape(USAGE))
    out = out.replace(re.escape(b"{MU}"), re.escape(METRICS_USAGE))
    progress = b"Watching File " + (case.operands[0] if case.operands else b"") + b"...\n"
    out = out.replace(re.escape(b"{P}"), re.escape(progress))
    out = out.replace(re.escape(b"{NOW}"), rb"(\d{8} \d{6})")
    out = out.replace(re.escape(b"{ANY}"), rb"\d{8} \d{6}")
    out = out.replace(re.escape(b"{OPT}"), rb"(?:\d{8} \d{6})?")
    out = out.replace(re.escape(b"{TEXT}"), rb"[^\n]*")
    out = out.replace(re.escape(b"{ALL}"), rb".*")
    out = out.replace(re.escape(b"{INT}"), rb"\d+")
    out = out.replace(re.escape(b"{FRAG}"),
                      rb"(?:; a fragment of \d+ bytes stays in the log at offset \d+)?")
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
    if not m.groups():
        return None
    low, high = stamp(window[0], case.zone), stamp(window[1], case.zone)
    for now in m.groups():
        if not low.encode() <= now <= high.encode():
            return f"time {now.decode()} outside the run ({low} to {high})"
    return None


# The longest a single run may take, under sanitizers and Wine alike.
RUN_SECONDS = 10

# How long morlith waits for a lock that another process holds.
LOCK_SECONDS = 10


def child_setup(case, index):
    """What the child sets up before the program starts: the resource limits
    of the case's modifiers (fsize:BYTES, the largest file it may write;
    nofile:N, open files), its umask (umask:NNN), and the standard streams
    it goes without (closed: output; stdin-closed: input)."""
    def apply():
        if "fsize" in case.mods and applies(case, index):
            size = int(case.mods["fsize"])
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        if "nofile" in case.mods and applies(case, index):
            n = int(case.mods["nofile"])
            resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
        if "vmem" in case.mods:
            n = int(case.mods["vmem"])
            resource.setrlimit(resource.RLIMIT_AS, (n, n))
        if "umask" in case.mods:
            os.umask(int(case.mods["umask"], 8))
        if case.kind == "closed":
            os.close(1)
        if "stdin-closed" in case.mods:
            os.close(0)
    needed = {"fsize", "nofile", "vmem", "umask", "stdin-closed"} & case.mods.keys()
    return apply if needed or case.kind == "closed" else None


def starves_the_loader(case):
    """True when the case keeps a dynamically linked program from starting:
    too few descriptors, every openat failing, or an address-space limit,
    which a sanitizer's reservations alone pass."""
    return int(case.mods.get("nofile", 1000)) < 16 or "vmem" in case.mods or \
        case.mods.get("inject", "").startswith("openat:")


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


# A handle that Wine makes of a Linux descriptor, as the driver hands a log
# to the program (or of a closed one), can be neither locked nor cut back
# (Windows itself never hands out such a handle; cmd.exe's ">>" gives one of
# Windows' own), so morlith rightly says that it writes without the lock
# there.
WINE_DESCRIPTOR_UNLOCKED = b"morlith: writing without the log's lock: No locks available\r\n"


def appends_to_descriptor(case, windows):
    """True when the run's standard output is the log opened by the driver
    for appending (under Wine only for a log without a place of its own,
    which cmd.exe's ">>" appends to)."""
    if windows and case.has_log_place:
        return False
    return case.kind == "file" or case.kind.startswith(("concurrent:", "churn:"))


# Wine 8's 64-bit loader now and then fails an assertion of the Linux dynamic
# loader while the process ends (status 127), whatever the program did; such
# a run is made once more, and said so.
WINE_EXIT_FAULT = b"Inconsistency detected by ld.so: dl-fini.c"


def run_once(program, case, root, env, log_path, index=0):
    result = run_one(program, case, root, env, log_path, index)
    if program.windows and result[0] == 127 and WINE_EXIT_FAULT in result[1]:
        print(f"NOTE {case.name}: Wine failed in its loader at exit; run once more")
        result = run_one(program, case, root, env, log_path, index)
    return result


def output_argv(program, case, log_path):
    """The command of a run that writes its output with --output: to the
    case's output file, or to at:PATH (relative to the fixture) when given,
    in the form --output=FILE with the modifier equals."""
    target = case.mods.get("at") or log_path
    if program.windows and "at" not in case.mods:
        target = windows_path(target)
    option = ["--output=" + target] if "equals" in case.mods else ["--output", target]
    return program.argv + option + case.operands


def wrappers(case):
    """What the run is started under: setpriv for another user (nobody, or
    nobody with only the capability to read every directory: caps), strace
    for a system call's injected failure (inject:FAULT, as strace's -e
    inject= takes it)."""
    argv = []
    if "nobody" in case.mods or "caps" in case.mods:
        # An unprivileged user, for whom permissions count (root passes them).
        argv += ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    if "caps" in case.mods:
        argv += ["--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search"]
    if "nochown" in case.mods:
        # Root without the capability to give a file to another user.
        argv += ["setpriv", "--bounding-set=-chown"]
    if "inject" in case.mods:
        fault = case.mods["inject"]
        argv += ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + fault.split(":")[0],
                 "-e", "inject=" + fault]
    return argv


def applies(case, index):
    """True when the resource limits of the case apply to its run `index`:
    to every run, or with the modifier half to every second."""
    return "half" not in case.mods or index % 2 == 0


def run_one(program, case, root, env, log_path, index=0):
    """One run of the program for `case`: its status and standard error."""
    windows = program.windows
    argv = program.argv + case.operands
    stdout_target, extra = None, {}
    if case.writes_output:
        # morlith-metrics writes the file that stands for the log itself.
        argv = output_argv(program, case, log_path)
        stdout_target = subprocess.DEVNULL
    elif windows and case.has_log_place:
        # A log with a place of its own is appended to by cmd.exe's ">>", as
        # a scheduled job on Windows appends to it: through a handle of
        # Windows' own, which can be locked and cut back (a handle that Wine
        # makes of a Linux descriptor can be neither).
        line = " ".join([windows_path(program.argv[-1])] + [o.decode() for o in case.operands])
        argv = program.argv[:-1] + ["cmd", "/c", f"{line} >> {windows_path(log_path)}"]
    elif appends_to_descriptor(case, windows):
        stdout_target = open(log_path, "ab")
    elif case.kind == "full":
        stdout_target = open("/dev/full", "wb")
    elif case.kind == "closed":
        pass
    elif case.kind == "pipe-closed":
        read_end, write_end = os.pipe()
        os.close(read_end)
        stdout_target = write_end
    else:
        sys.exit(f"cases.txt:{case.number}: unknown io {case.io}")
    argv = wrappers(case) + argv
    extra["preexec_fn"] = child_setup(case, index)
    stdin = None if "stdin-closed" in case.mods else subprocess.DEVNULL
    if "stdin" in case.mods:
        stdin = open(os.path.join(root, case.mods["stdin"]), "rb")
    # Every case, hostile patterns and huge directories included, must
    # finish at once, and one that meets a held lock within its bound; a run
    # that hangs fails its case.
    seconds = LOCK_SECONDS + 5 if "held" in case.mods else RUN_SECONDS
    try:
        proc = subprocess.run(argv, cwd=root, env=env, stdout=stdout_target,
                              stderr=subprocess.PIPE, stdin=stdin, timeout=seconds, **extra)
    except subprocess.TimeoutExpired as e:
        return f"no end within {seconds} s", e.stderr or b""
    finally:
        if stdin not in (None, subprocess.DEVNULL):
            stdin.close()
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
           "LC_ALL": "C.UTF-8" if program.windows else "C"}
    # The zone "-" leaves TZ unset: the system's own zone counts.
    if case.zone != "-":
        env["TZ"] = WINDOWS_ZONES[case.zone] if program.windows else case.zone
    for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "HOME"):
        if name in os.environ:
            env[name] = os.environ[name]
    if "inject" in case.mods or case.kind.startswith("sweep:"):
        # LeakSanitizer cannot work under ptrace, which strace is; the other
        # sanitizers still watch the run.
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


def kill_at_random(program, case, root, env, log_path):
    """Starts a run that writes the output and kills it with SIGKILL after a
    random part of the time a run takes."""
    proc = subprocess.Popen(output_argv(program, case, log_path), cwd=root, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    time.sleep(random.uniform(0, 0.004))
    proc.kill()
    proc.wait()


@contextlib.contextmanager
def holding_lock(path, kind):
    """Another process that holds a POSIX lock (held:read or held:write) on
    the whole of `path` while the block runs. A read lock needs no more
    than read access to the file."""
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, sys, time\n"
         f"f = open(sys.argv[1], {'rb' if kind == 'read' else 'ab'!r})\n"
         f"fcntl.lockf(f, fcntl.{'LOCK_SH' if kind == 'read' else 'LOCK_EX'})\n"
         "print('locked', flush=True)\ntime.sleep(60)\n", path],
        stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline() != b"locked\n":
            sys.exit(f"run_cases.py: no {kind} lock on {path}")
        yield
    finally:
        holder.kill()
        holder.wait()
        holder.stdout.close()


def run_runs(program, case, root, log_path):
    """The case's runs as its io asks: the list of (status, stderr) and the
    reader's findings for a rewrite case (else None)."""
    env = case_env(program, case)
    reader = None
    if case.kind.startswith("concurrent:"):
        runs = int(case.kind.split(":")[1])
        with concurrent.futures.ThreadPoolExecutor(max_workers=runs) as pool:
            results = list(pool.map(
                lambda i: run_once(program, case, root, env, log_path, i), range(runs)))
    elif case.kind.startswith(("churn:", "rewrite:", "killed:")):
        # churn: runs one after another while the directory changes under
        # them; each run leaves either nothing or one whole record.
        # rewrite: runs one after another, each rewriting the output, while
        # it is read in a loop; every read must see a whole text.
        # killed: the same, each run killed at a random moment, and then one
        # that is not.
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
            if case.kind.startswith("killed:"):
                for _ in range(runs):
                    kill_at_random(program, case, root, env, log_path)
                runs = 1
            results = [run_once(program, case, root, env, log_path) for _ in range(runs)]
        finally:
            stop.set()
            changer.join()
    elif "held" in case.mods:
        with holding_lock(log_path, case.mods["held"]):
            results = [run_once(program, case, root, env, log_path)]
    else:
        results = [run_once(program, case, root, env, log_path)]
    return results, reader


# How morlith names what stays in the log of a record it could not take back.
FRAGMENT = re.compile(rb"a fragment of (\d+) bytes stays in the log at offset (-?\d+)")


def cut_fragments(log, results, problems):
    """The log without the fragments that the runs named on standard error;
    each must be where its run said, the start of a record."""
    named = {(int(at), int(n)) for _, stderr in results if isinstance(stderr, bytes)
             for n, at in FRAGMENT.findall(stderr)}
    for at, n in sorted(named, reverse=True):
        if at < 0 or at + n > len(log) or log[at:at + 1] != b'"':
            problems.append(f"no fragment of {n} bytes at offset {at} of the log")
            continue
        log = log[:at] + log[at + n:]
    return log


def read_regular(path):
    """The content of `path` when it is a regular file (a link followed),
    else None."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def snapshot(root):
    """What a run may not change in a fixture: every entry's type, mode and
    owner, and a file's size."""
    entries = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            size = st.st_size if stat.S_ISREG(st.st_mode) else 0
            entries[os.path.relpath(path, root)] = (st.st_mode, st.st_uid, size)
    return entries


NODE_KINDS = {"symlink": stat.S_ISLNK, "fifo": stat.S_ISFIFO, "dir": stat.S_ISDIR,
              "device": stat.S_ISCHR}


def check_output(program, case, results, root, log_path, seed, before):
    """What the runs left in the log or the output file against the case:
    the problems found, and the output that the expected text must match."""
    problems = []
    failed = results[-1][0] != 0
    if "at" in case.mods:
        # The output is written through the fixture's directories: when it
        # is refused nothing there changes, else only the file is added.
        path = os.path.join(root, case.mods["at"])
        added = set(snapshot(root)) - set(before)
        want = set() if failed else {os.path.relpath(os.path.realpath(path), root)}
        if added != want or any(snapshot(root).get(k) != v for k, v in before.items()):
            problems.append(f"the fixture changed: added {sorted(added)}, want {sorted(want)}")
        return problems, b"" if failed else read_regular(path) or b""
    if not case.writes_output:
        # What the log held before stays as it was; the runs only append,
        # and what they could not take back they named.
        with open(log_path, "rb") as f:
            log = cut_fragments(f.read(), results, problems)
        if not log.startswith(seed):
            problems.append(f"the log's first {len(seed)} bytes changed")
        return problems, log[len(seed):]
    # The output is replaced whole: by a new text when the run succeeded,
    # not at all when it did not; no temporary file stays behind, and
    # nothing planted there is written through.
    log = read_regular(log_path)
    kind = case.mods.get("as")
    if kind and not NODE_KINDS[kind](os.lstat(log_path).st_mode):
        problems.append(f"the output's {kind} was replaced")
    if failed and not kind and log != (seed or None):
        problems.append("the output changed although the run failed")
    where = os.path.dirname(log_path)
    planted = set(getattr(case, "planted", []))
    if planted and all(os.path.lexists(os.path.join(where, name)) for name in planted):
        problems.append("no planted name was the run's temporary name: its process ID fell "
                        "outside them, and the case tested nothing")
    if planted or kind:
        if read_regular(os.path.join(where, "target.prom")) != fixtures.PLANTED:
            problems.append("the file that a planted link points to was written")
        planted.add("target.prom")
    left = sorted(set(os.listdir(where)) - {os.path.basename(log_path)} - planted)
    if left:
        problems.append(f"files left beside the output: {left}")
    if not failed and log is None:
        problems.append("the run succeeded and wrote no output file")
    elif not failed and not program.windows:
        st = os.stat(log_path)
        mode = int(case.mods.get("mode", "644"), 8)
        owner = fixtures.NOBODY if "owner" in case.mods else os.geteuid()
        if (st.st_mode & 0o7777, st.st_uid) != (mode, owner):
            problems.append(f"the output has mode {st.st_mode & 0o7777:o} and owner {st.st_uid}, "
                            f"want {mode:o} and {owner}")
    return problems, (log or b"") if not failed else b""


SAMPLE = re.compile(rb'(\w+)\{operand="((?:[^"\\]|\\.)*)"(?:,file="((?:[^"\\]|\\.)*)")?\} (\S+)')


def unescape(value):
    """A label value as it was before the exposition escaped it."""
    if value is None:
        return None
    return re.sub(rb"\\(.)", lambda m: b"\n" if m.group(1) == b"n" else m.group(1), value)


def series_of(text):
    """The samples of an exposition, by family, as (operand, file, value) in
    the order written; label values unescaped."""
    found = {}
    for line in text.splitlines():
        m = SAMPLE.fullmatch(line)
        if m:
            family, operand, file, value = m.groups()
            found.setdefault(family.decode(), []).append(
                (unescape(operand), unescape(file), value.decode()))
    return found


def check_series(want, text):
    """None when the exposition `text` holds exactly the series that `want`
    gives, in its order, else why not. `want` is "@" followed by items
    separated by " ; ": "OPERAND > PATH = SIZE" a matched entry of that
    size, "OPERAND > PATH /" a matched directory ("OPERAND > PATH / F/B"
    with the files and bytes of its own totals), "OPERAND = FILES/BYTES"
    the operand's totals, "OPERAND # N" the entries it matched, "OPERAND !"
    its lookup error (and no other series). Every match must have a
    last-write time."""
    want = re.sub(r"\{rep:(\d+):([^}]*)\}", lambda m: m.group(2) * int(m.group(1)), want)
    items = [item.strip() for item in decode(want[1:]).split(b" ; ") if item.strip()]
    sizes, updated, totals, errors, trees, matched = [], [], {}, [], [], {}
    for item in items:
        if b" > " in item:
            operand, _, rest = item.partition(b" > ")
            if rest.endswith(b" /"):
                updated.append((operand, rest[:-2]))
            elif b" / " in rest:
                path, _, figures = rest.rpartition(b" / ")
                updated.append((operand, path))
                trees.append((operand, path, tuple(figures.decode().split("/"))))
            else:
                path, _, size = rest.rpartition(b" = ")
                sizes.append((operand, path, size.decode()))
                updated.append((operand, path))
        elif item.endswith(b" !"):
            errors.append(item[:-2])
        elif b" # " in item:
            operand, _, n = item.rpartition(b" # ")
            matched[operand] = n.decode()
        else:
            operand, _, figures = item.rpartition(b" = ")
            totals[operand] = tuple(figures.decode().split("/"))
    got = series_of(text)
    got_sizes = got.get("morlith_file_size_bytes", [])
    got_updated = [(o, f) for o, f, _ in got.get("morlith_file_updated_time_seconds", [])]
    got_totals = {o: (n, b) for (o, _, n), (_, _, b) in
                  zip(got.get("morlith_operand_files", []), got.get("morlith_operand_size_bytes", []))}
    got_trees = {(o, f): (n, b) for (o, f, n), (_, _, b) in
                 zip(got.get("morlith_directory_files", []),
                     got.get("morlith_directory_size_bytes", []))}
    for operand, path, figures in trees:
        if got_trees.get((operand, path)) != figures:
            return (f"totals of {path!r}: want {figures!r}, "
                    f"got {got_trees.get((operand, path))!r}")
    got_matched = {o: v for o, _, v in got.get("morlith_operand_matches", [])}
    for operand, n in matched.items():
        if got_matched.get(operand) != n:
            return f"matches of {operand!r}: want {n}, got {got_matched.get(operand)!r}"
    error_series = got.get("morlith_operand_lookup_error", [])
    got_errors = [o for o, _, v in error_series if v == "1"]
    if {o for o, _, _ in error_series} != set(totals) | set(errors):
        return f"lookup errors: want a series for each of {sorted(set(totals) | set(errors))!r}"
    for what, wanted, found in [("sizes", sizes, got_sizes), ("matches", updated, got_updated),
                                ("totals", totals, got_totals), ("lookup errors", errors, got_errors)]:
        if wanted != found:
            return f"{what}: want {wanted!r}, got {found!r}"
    return None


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
        if program.windows and (appends_to_descriptor(case, True) or case.kind == "closed"):
            stderr = stderr.replace(WINE_DESCRIPTOR_UNLOCKED, b"", 1)
        if status not in case.statuses:
            problems.append(f"status: want {'/'.join(map(str, sorted(case.statuses)))}, "
                            f"got {status}")
        why = check(expectation(case.stderr, case, program.windows, status), stderr, case, window)
        if why:
            problems.append(f"stderr ({why}):\n  want {decode(case.stderr)!r}\n  got  {stderr!r}")
    if case.stdout.startswith("@"):
        why = check_series(case.stdout, stdout)
        if why:
            problems.append(f"series: {why}")
    out_pattern = expectation("{ALL}" if case.stdout.startswith("@") else case.stdout, case,
                              program.windows,
                              text_stream=not (program.metrics or program.report))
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


def run_sweep(program, case, root):
    """sweep:SYSCALL:ERROR:N (morlith-metrics, one operand): N runs, the
    k-th with the k-th call of SYSCALL failing with ERROR, as a fault
    injector sweeps a program. Each run must end whole (status 0 and the
    case's series) or failed (status 2, the operand's error series alone,
    and one line on standard error with the cause): never a smaller total
    with status 0. The problems found."""
    _, syscall, error, count = case.kind.split(":")
    cause = os.strerror(getattr(errno, error)).encode()
    operand = case.operands[-1]
    problems = []
    for k in range(1, int(count) + 1):
        argv = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall,
                "-e", f"inject={syscall}:error={error}:when={k}"] + program.argv + case.operands
        try:
            proc = subprocess.run(argv, cwd=root, env=case_env(program, case),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            problems.append(f"{syscall} call {k}: no end within {RUN_SECONDS} s")
            continue
        if proc.returncode == 0:
            why = check_series(case.stdout, proc.stdout)
        elif proc.returncode == 2:
            why = check_series("@" + operand.decode("utf-8", "surrogateescape") + " !",
                               proc.stdout)
            lines = proc.stderr.splitlines()
            if why is None and (len(lines) != 1 or not lines[0].endswith(b": " + cause)):
                why = f"standard error: {proc.stderr!r}"
        else:
            why = f"status {proc.returncode}"
        if why:
            problems.append(f"{syscall} call {k} failing with {error}: {why}")
    return problems


def run_case(program, case, roots, shared):
    """Makes the case's fixture and log, runs it and checks the outcome;
    returns the problems found."""
    undo = []
    try:
        root, start = fixtures.make_fixture(case.fixture, roots, shared, undo)
        if case.kind.startswith("sweep:"):
            return run_sweep(program, case, root)
        log_path, seed = fixtures.make_log(case, roots["disk"], undo, program.windows)
        before = snapshot(root) if "at" in case.mods else None
        results, reader = run_runs(program, case, root, log_path)
        window = (start - 1, int(time.time()) + 1)
        problems, stdout = check_output(program, case, results, root, log_path, seed, before)
        problems += check_runs(program, case, results, reader, stdout, window)
        return sorted(set(problems), key=problems.index)
    finally:
        for action in reversed(undo):
            action()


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
    parser.add_argument("--report", action="store_true",
                        help="the program is morlith-report: the cases of report_cases.txt")
    parser.add_argument("--project-version", required=True,
                        help="the version that the build was made with, as CMake gives it")
    parser.add_argument("--cases")
    parser.add_argument("--only", help="run only the cases whose name matches this expression")
    args = parser.parse_args()
    VERSION[0] = args.project_version.encode()
    cases_file = args.cases or os.path.join(
        HERE, "metrics_cases.txt" if args.metrics else "report_cases.txt" if args.report
        else "cases.txt")
    if args.metrics and shutil.which("promtool") is None:
        sys.exit("run_cases.py: --metrics needs promtool (Debian's prometheus package)")

    # The cases run in directories of their own.
    program = Program([os.path.abspath(w) if os.path.exists(w) else w
                       for w in shlex.split(args.program)], args.windows, args.metrics,
                      args.report)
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
            executable = next(w for w in reversed(program.argv) if os.path.exists(w))
            if starves_the_loader(case) and not needs_no_loader(executable):
                print(f"SKIP {case.name} ({os.path.basename(cases_file)}:{case.number}): the "
                      "program needs the dynamic loader, which cannot start without opening files "
                      "or within a small address space")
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
    what = "metrics " if args.metrics else "report " if args.report else ""
    print(f"end-to-end {what}({platform}): {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
