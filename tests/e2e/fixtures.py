"""The fixtures of the end-to-end cases: real files with real times in a
temporary directory, on the suite's disk, on /dev/shm, or on a file system
of their own (a loop-mounted ext4 image, a small tmpfs), and the log that a
case's runs append to."""

import datetime
import os
import socket
import subprocess
import sys
import tempfile
import time



def utc(text):
    """Seconds since 1970 of a 'YYYY-MM-DD HH:MM:SS' UTC time."""
    moment = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp())


JULY = utc("2026-07-01 12:00:00")
JANUARY = utc("2026-01-15 08:30:00")


def make_file(path, size=0, updated=JULY, accessed=JANUARY, sparse=False):
    """A file of `size` bytes with the given last-write and last-access times."""
    with open(path, "wb") as f:
        if sparse:
            f.truncate(size)
        else:
            f.write(b"x" * size)
    os.utime(path, ns=(accessed * 10**9, updated * 10**9))


def fixture_none(root):
    pass


def fixture_basic(root):
    make_file(os.path.join(root, "app.log"), 1234)
    make_file(os.path.join(root, "empty.txt"), 0, updated=JANUARY)
    make_file(os.path.join(root, "a,b.log"), 3)
    make_file(os.path.join(root, "[x].log"), 4)
    make_file(os.path.join(root, "x.log"), 5)
    make_file(os.path.join(root, "x"), 1)
    # Both 02:30 in Berlin: once in summer time, once after the clocks went back.
    make_file(os.path.join(root, "dst.log"), 6,
              updated=utc("2026-10-25 00:30:00"), accessed=utc("2026-10-25 01:30:00"))
    # Both 01:30 in New York, before and after the clocks went back.
    make_file(os.path.join(root, "fall-back.log"), 8,
              updated=utc("2026-11-01 05:30:00"), accessed=utc("2026-11-01 06:30:00"))
    make_file(os.path.join(root, "old.log"), 7,
              updated=utc("1969-12-31 23:59:59"), accessed=utc("1950-06-01 00:00:00"))
    os.mkdir(os.path.join(root, "logs"))
    for name, size in [("app.log.2", 20), ("app.log.10", 100), ("app.log.1", 10),
                       ("App.log.0", 1), (".app.log.9", 9), ("app.LOG.5", 5)]:
        make_file(os.path.join(root, "logs", name), size)
    os.utime(os.path.join(root, "logs"), (JANUARY, JULY))


def fixture_big(root):
    make_file(os.path.join(root, "4g.bin"), 2**32, sparse=True)
    make_file(os.path.join(root, "5g.bin"), 5 * 2**30 + 1, sparse=True)
    make_file(os.path.join(root, "4g-1.bin"), 2**32 - 1, sparse=True)


def fixture_names(root):
    make_file(os.path.join(root, 'say "hi".txt'), 2)
    make_file(os.path.join(root, "line\nfeed.txt"), 3)
    make_file(os.path.join(root, "\"lead.txt"), 4)
    make_file(os.path.join(root.encode(), b"caf\xc3\xa9.txt"), 5)
    make_file(os.path.join(root.encode(), b"bad\xff.txt"), 6)
    make_file(os.path.join(root.encode(), b"ctl\x01\x1b.txt"), 7)
    make_file(os.path.join(root, "back\\slash.txt"), 8)


def fixture_long_names(root):
    for last in "cdefghij":
        make_file(os.path.join(root, "a" * 254 + last), 1)
    # The longest names there are, 255 bytes, and one byte shorter.
    make_file(os.path.join(root, "m" * 255), 2)
    make_file(os.path.join(root, "n" * 254), 3)


def fixture_huge(root):
    """200,000 entries in one directory, made as cheaply as the system allows."""
    os.mkdir(os.path.join(root, "huge"))
    fd = os.open(os.path.join(root, "huge"), os.O_RDONLY | os.O_DIRECTORY)
    try:
        for i in range(200000):
            os.close(os.open(f"e-{i:06d}.log", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
        os.utime("e-000009.log", ns=(JANUARY * 10**9, JULY * 10**9), dir_fd=fd)
        os.utime("e-123456.log", ns=(JANUARY * 10**9, JULY * 10**9), dir_fd=fd)
    finally:
        os.close(fd)


def fixture_locked(root):
    """Directories that an unprivileged user may search but not list, or
    neither; the case root itself is open to that user."""
    os.chmod(root, 0o755)
    for name, mode in [("listless", 0o111), ("sealed", 0o000)]:
        os.mkdir(os.path.join(root, name))
        make_file(os.path.join(root, name, "app.log"), 12)
        os.chmod(os.path.join(root, name), mode)


def fixture_churn(root):
    for i in range(64):
        make_file(os.path.join(root, f"churn-{i:03d}.log"), 0)


def fixture_wide(root):
    """Names beyond ASCII: one that Windows' ANSI code page can spell, one it
    cannot."""
    os.mkdir(os.path.join(root, "lat"))
    os.mkdir(os.path.join(root, "cjk"))
    make_file(os.path.join(root, "lat", "caf\u00e9.txt"), 5)
    make_file(os.path.join(root, "cjk", "\u65e5\u672c.txt"), 6)


def fixture_deep(root):
    """A file at the end of a path of 337 characters, longer than the 260 of
    a classic Windows path."""
    path = os.path.join(root, *(["d" * 10] * 30))
    os.makedirs(path)
    make_file(os.path.join(path, "app.log"), 9)


def fixture_links(root):
    make_file(os.path.join(root, "target.log"), 42)
    os.symlink("target.log", os.path.join(root, "link.log"))
    os.symlink("missing.log", os.path.join(root, "dangling.log"))
    os.symlink("loop.log", os.path.join(root, "loop.log"))


def fixture_special(root):
    os.mkfifo(os.path.join(root, "fifo"))
    os.utime(os.path.join(root, "fifo"), (JANUARY, JULY))
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(os.path.join(root, "sock"))
    sock.close()
    os.utime(os.path.join(root, "sock"), (JANUARY, JULY))


def fixture_future(root):
    make_file(os.path.join(root, "y3000.log"), 1, updated=utc("3000-12-31 23:59:59"),
              accessed=utc("2999-06-01 00:00:00"))
    make_file(os.path.join(root, "y3001.log"), 1, updated=utc("3001-01-01 00:00:00"),
              accessed=utc("3001-01-01 07:59:59"))
    # The last instant with a calendar form, and the one after it.
    make_file(os.path.join(root, "limit.log"), 1, updated=32535244799, accessed=32535244800)


def fixture_zero_birth(root):
    """On an ext4 file system: a file whose inode holds a birth time of zero,
    as the inodes of images made from a directory tree do, beside one made
    the usual way. The driver sets the zero once the fixture is made."""
    make_file(os.path.join(root, "zero.log"), 3)
    make_file(os.path.join(root, "born.log"), 4)


# Files of ext4 fixtures whose birth time is set to zero, seconds and
# nanoseconds, on the unmounted file system.
ZERO_BIRTH = {"zero_birth@ext4": ["zero.log"]}

# Fixtures that no case changes and that take long to make: made once per
# suite run and shared.
SHARED_FIXTURES = {"huge"}

FIXTURES = {
    "none": fixture_none,
    "basic": fixture_basic,
    "big": fixture_big,
    "names": fixture_names,
    "long_names": fixture_long_names,
    "huge": fixture_huge,
    "locked": fixture_locked,
    "churn": fixture_churn,
    "wide": fixture_wide,
    "links": fixture_links,
    "deep": fixture_deep,
    "special": fixture_special,
    # ext4 stops at the year 2446; tmpfs keeps 64-bit times.
    "future@shm": fixture_future,
    # A real ext4 file system in an image, loop-mounted (root only).
    "zero_birth@ext4": fixture_zero_birth,
}


def mount(kind, target, size=None, image=None):
    options = ["-o", f"size={size}"] if kind == "tmpfs" else ["-o", "loop"]
    source = image if image else "tmpfs"
    subprocess.run(["mount", "-t", kind] + options + [source, target], check=True)


def unmount(target):
    subprocess.run(["umount", target], check=True)


def make_ext4(fixture, parent, fill):
    """A fresh ext4 file system in an image file, loop-mounted at a new
    directory, filled by `fill`; the files that ZERO_BIRTH names get a birth
    time of zero through debugfs while it is unmounted."""
    work = tempfile.mkdtemp(prefix="ext4.", dir=parent)
    image, root = os.path.join(work, "image"), os.path.join(work, "root")
    os.mkdir(root)
    with open(image, "wb") as f:
        f.truncate(8 * 2**20)
    # 256-byte inodes hold a birth time; small file systems get 128 by default.
    subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "256", image], check=True)
    mount("ext4", root, image=image)
    try:
        fill(root)
    finally:
        unmount(root)
    for name in ZERO_BIRTH.get(fixture, []):
        for field in ("crtime", "crtime_extra"):
            subprocess.run(["debugfs", "-w", "-R", f"set_inode_field {name} {field} 0", image],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mount("ext4", root, image=image)
    return root


def make_fixture(fixture, roots, shared, mounts):
    """The directory of the fixture FIXTURE[@PLACE] and the time it was made;
    a file system mounted for it goes to `mounts`."""
    if fixture in shared:
        return shared[fixture]
    name, _, place = fixture.partition("@")
    made = int(time.time())
    if place == "ext4":
        root = make_ext4(fixture, roots["disk"], FIXTURES[fixture])
        mounts.append(root)
        return root, made
    root = tempfile.mkdtemp(prefix=name + ".", dir=roots[place or "disk"])
    FIXTURES[fixture](root)
    if fixture in SHARED_FIXTURES:
        shared[fixture] = (root, made)
    return root, made


def prefill(size, windows):
    """`size` bytes of whole records, as a log holds them before a case's
    runs append to it; the last record's name is padded to make it exact."""
    end = b"\r\n" if windows else b"\n"
    rest = b',1,"20260101 000000","20260101 000000","20260101 000000","20260101 000000"' + end
    line = b'"seed.log"' + rest
    if size == 0:
        return b""
    count, extra = divmod(size, len(line))
    if count == 0:
        sys.exit(f"a prefill of {size} bytes is shorter than one record")
    last = b'"seed' + b"x" * extra + b'.log"' + rest
    return line * (count - 1) + last


def make_log(case, suite_root, mounts, windows):
    """The log that standard output appends to: on the suite's disk, or on a
    tmpfs of its own with the size the case gives, holding the prefill."""
    where = suite_root
    if case.log_place[0] == "tmpfs":
        where = tempfile.mkdtemp(prefix="log.", dir=suite_root)
        mount("tmpfs", where, size=case.log_place[1])
        mounts.append(where)
    # morlith-metrics's output lives in a directory of its own, so that a
    # temporary file left beside it would show.
    if case.writes_output and where == suite_root:
        where = tempfile.mkdtemp(prefix="out.", dir=suite_root)
    log_path = os.path.join(where, "out.prom" if case.writes_output else
                            f"case{case.number}.out")
    seed = prefill(case.prefill, windows)
    if seed or not case.writes_output:
        with open(log_path, "wb") as f:
            f.write(seed)
    return log_path, seed
