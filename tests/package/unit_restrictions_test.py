#!/usr/bin/python3
"""Runs morlith-metrics under the restrictions of the shipped systemd unit
against a textfile of mode 0640 that belongs to root and node_exporter's
group, as the unit would run it, and checks that the textfile keeps its
owner, group and mode; then under the same restrictions without
CAP_CHOWN, where the textfile must not be replaced at all; then through
the shipped crontab line. Needs root and Debian's python3-seccomp (so it
runs under /usr/bin/python3); without root it reports itself skipped.

    unit_restrictions_test.py --program BUILD/morlith-metrics --unit UNIT
        --crontab CRONTAB --scratch DIR

PID 1 is not always systemd where the suite runs, so the restrictions are
applied here, as systemd applies them before it starts ExecStart=: the
capability bounding set and no new privileges; the system-call filter of
SystemCallFilter= lines in order (an allow list, calls taken out, calls
added back), failing others with SystemCallErrorNumber=; the umask; and
ProtectSystem=strict, every mount read-only but ReadWritePaths=, in a
mount namespace of the run's own. PrivateTmp= and the rest only hide
what this run does not use.
"""

import argparse
import ctypes
import errno
import grp
import os
import shlex
import stat
import subprocess
import sys
import tempfile

SKIP = 77

PR_CAPBSET_DROP = 24
PR_SET_NO_NEW_PRIVS = 38
CLONE_NEWNS = 0x00020000
MS_REC = 16384
MS_PRIVATE = 1 << 18
MS_BIND = 4096
AT_FDCWD = -100
AT_RECURSIVE = 0x8000
MOUNT_ATTR_RDONLY = 0x1
SYS_MOUNT_SETATTR = 442
CAP_LAST = 40
CAPS = {"CAP_CHOWN": 0, "CAP_DAC_OVERRIDE": 1, "CAP_DAC_READ_SEARCH": 2, "CAP_FOWNER": 3}

libc = ctypes.CDLL(None, use_errno=True)


class mount_attr(ctypes.Structure):
    _fields_ = [("attr_set", ctypes.c_uint64), ("attr_clr", ctypes.c_uint64),
                ("propagation", ctypes.c_uint64), ("userns_fd", ctypes.c_uint64)]


def check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def service_settings(path):
    """The [Service] settings of a unit file, each key with its values in
    order."""
    settings, section = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line and not line.startswith("#"):
                key, _, value = line.partition("=")
                settings.setdefault(key, []).append(value)
    return settings


def syscall_groups():
    """systemd's groups of system calls, each with its members (calls and
    other groups), as systemd-analyze lists them."""
    out = subprocess.run(["systemd-analyze", "syscall-filter"], check=True,
                         capture_output=True, text=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif line.strip() and not line.strip().startswith("#") and current is not None:
            current.append(line.strip())
    return groups


def expand(names, groups):
    calls = set()
    for name in names:
        if name.startswith("@"):
            calls |= expand(groups.get(name, []), groups)
        else:
            calls.add(name)
    return calls


def allowed_calls(settings):
    """The calls that the unit's SystemCallFilter= lines allow: the first
    line an allow list, then each line taking calls out (~) or adding them."""
    groups = syscall_groups()
    allowed = None
    for value in settings.get("SystemCallFilter", []):
        deny = value.startswith("~")
        calls = expand(value.lstrip("~").split(), groups)
        if allowed is None:
            allowed = set() if deny else calls
        elif deny:
            allowed -= calls
        else:
            allowed |= calls
    return allowed


def restricted(settings, writable, without):
    """What the child does before it starts the program: the unit's
    restrictions, less the capabilities named in `without`."""
    import seccomp
    bounding = {CAPS[c] for c in " ".join(settings["CapabilityBoundingSet"]).split()} - without
    allowed = allowed_calls(settings)
    error = getattr(errno, settings.get("SystemCallErrorNumber", ["EPERM"])[-1])
    umask = int(settings.get("UMask", ["0022"])[-1], 8)

    def apply():
        os.umask(umask)
        # ProtectSystem=strict: every mount read-only but ReadWritePaths=.
        check(libc.unshare(CLONE_NEWNS), "unshare")
        check(libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "mount private")
        for path in writable:
            check(libc.mount(path.encode(), path.encode(), None, MS_BIND, None), "bind")
        attr = mount_attr(MOUNT_ATTR_RDONLY, 0, 0, 0)
        check(libc.syscall(SYS_MOUNT_SETATTR, AT_FDCWD, b"/", AT_RECURSIVE, ctypes.byref(attr),
                           ctypes.sizeof(attr)), "read-only")
        for path in writable:
            attr = mount_attr(0, MOUNT_ATTR_RDONLY, 0, 0)
            check(libc.syscall(SYS_MOUNT_SETATTR, AT_FDCWD, path.encode(), 0,
                               ctypes.byref(attr), ctypes.sizeof(attr)), "writable")
        for cap in range(CAP_LAST + 1):
            if cap not in bounding:
                libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0)
        if settings.get("NoNewPrivileges", ["no"])[-1] == "yes":
            check(libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "no new privileges")
        f = seccomp.SyscallFilter(defaction=seccomp.ERRNO(error))
        for call in sorted(allowed):
            try:
                f.add_rule(seccomp.ALLOW, call)
            except (RuntimeError, ValueError):
                pass  # a call that this architecture does not have
        f.load()
    return apply


def textfile(path):
    st = os.stat(path)
    with open(path, "rb") as f:
        return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--unit", required=True)
    parser.add_argument("--crontab", required=True)
    parser.add_argument("--scratch", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIP: the unit's restrictions need root")
        return SKIP
    settings = service_settings(args.unit)
    try:
        group = grp.getgrnam("prometheus").gr_gid
    except KeyError:
        group = 65534
    problems = []
    # Not beneath /tmp, which the unit would see as a private one.
    os.makedirs(args.scratch, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=args.scratch) as work:
        os.chmod(work, 0o755)
        textdir = os.path.join(work, "node-exporter")
        os.mkdir(textdir, 0o755)
        watched = os.path.join(work, "app.log")
        with open(watched, "w") as f:
            f.write("grown\n")
        operands = os.path.join(work, "operands.txt")
        with open(operands, "w") as f:
            f.write(watched + "\n")
        prom = os.path.join(textdir, "morlith.prom")

        def seed():
            with open(prom, "w") as f:
                f.write("old\n")
            os.chown(prom, 0, group)
            os.chmod(prom, 0o640)

        def command(line):
            return (line.replace("/usr/bin/morlith-metrics", os.path.abspath(args.program))
                    .replace("/var/lib/prometheus/node-exporter", textdir)
                    .replace("/etc/morlith/operands.txt", operands))

        writable = [command(p) for p in settings.get("ReadWritePaths", [])]
        argv = shlex.split(command(settings["ExecStart"][-1]))
        for name, without, want_status in [("the unit", set(), 0),
                                           ("the unit without CAP_CHOWN", {0}, 2)]:
            seed()
            proc = subprocess.run(argv, preexec_fn=restricted(settings, writable, without),
                                  capture_output=True, stdin=subprocess.DEVNULL)
            uid, gid, mode, content = textfile(prom)
            print(f"{name}: status {proc.returncode}, textfile {uid}:{gid} {mode:o}, "
                  f"{proc.stderr.decode().strip()}")
            if proc.returncode != want_status:
                problems.append(f"{name}: status {proc.returncode}, want {want_status}")
            if (uid, gid, mode) != (0, group, 0o640):
                problems.append(f"{name}: the textfile became {uid}:{gid} {mode:o}")
            if want_status == 0 and b'file="' + watched.encode() + b'"} 6' not in content:
                problems.append(f"{name}: the textfile holds no size of {watched}")
            if want_status != 0 and content != b"old\n":
                problems.append(f"{name}: the textfile was replaced although the run failed")
            if sorted(os.listdir(textdir)) != ["morlith.prom"]:
                problems.append(f"{name}: left beside the textfile: {os.listdir(textdir)}")

        # The crontab line, as cron's shell runs it.
        with open(args.crontab, encoding="utf-8") as f:
            entry = [line for line in f if line.strip() and not line.startswith("#")][-1]
        line = command(entry.split(None, 5)[5])
        line = line.replace("/var/log/app.log '/var/log/app.log.*'",
                            f"--operands-from {operands}")
        seed()
        proc = subprocess.run(["sh", "-c", line], capture_output=True, stdin=subprocess.DEVNULL)
        uid, gid, mode, content = textfile(prom)
        print(f"the crontab line: status {proc.returncode}, textfile {uid}:{gid} {mode:o}")
        if proc.returncode != 0 or (uid, gid, mode) != (0, group, 0o640):
            problems.append(f"the crontab line: status {proc.returncode}, textfile "
                            f"{uid}:{gid} {mode:o}: {proc.stderr.decode().strip()}")
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
