"""The fixtures of the end-to-end cases: real files with real times in a
temporary directory, on the suite's disk, on /dev/shm, or on a file system
of their own (a loop-mounted ext4 image, a small tmpfs), and the log that a
case's runs append to."""

import datetime
import gzip
import os
import socket
import stat
import subprocess
import sys
import tempfile
import time
import zoneinfo



def utc(text):
    """Seconds since 1970 of a 'YYYY-MM-DD HH:MM:SS' UTC time."""
    moment = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp())


# The unprivileged user and group that cases run as.
NOBODY = 65534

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


def fixture_output_links(root):
    """The ways to the directory of an --output file that a run as root
    meets: a directory of an unprivileged user's holding a link of theirs to
    a directory of root's alone (the textfile directory swapped) and a link
    of root's; root's link in root's directory; a user's link and root's in
    a sticky directory; and Debian's layout, a directory of root's in one of
    the user's."""
    make_file(os.path.join(root, "app.log"), 1234)
    for name, mode in [("secret", 0o700), ("real", 0o755), ("lib", 0o755), ("rootlib", 0o755),
                       ("sticky", 0o1777), ("deb", 0o755)]:
        os.mkdir(os.path.join(root, name))
        os.chmod(os.path.join(root, name), mode)
    make_file(os.path.join(root, "secret", "keep.prom"), 4)
    os.mkdir(os.path.join(root, "deb", "node-exporter"))
    for link, target, owner in [("lib/textfile", "../secret", NOBODY), ("lib/roots", "../real", 0),
                                ("rootlib/textfile", "../real", 0),
                                ("sticky/users", "../real", NOBODY),
                                ("sticky/roots", "../real", 0)]:
        os.symlink(target, os.path.join(root, link))
        os.lchown(os.path.join(root, link), owner, owner)
    os.chown(os.path.join(root, "lib"), NOBODY, NOBODY)
    os.chown(os.path.join(root, "deb"), NOBODY, NOBODY)


def fixture_best_fit(root):
    """Names that Windows' code page 1252 cannot spell but would write with
    look-alike characters (fullwidth letters, a fullwidth quote and comma,
    a division slash), beside one it spells exactly."""
    os.mkdir(os.path.join(root, "bf"))
    make_file(os.path.join(root, "bf", "\uff41\uff50\uff50.log"), 1)
    make_file(os.path.join(root, "bf", "q\uff02x\uff0cy\u2215z.log"), 2)
    make_file(os.path.join(root, "bf", "caf\u00e9.txt"), 3)


def log_record(name, size, created, current, end=b"\n"):
    """A record as morlith writes it: `name` quoted, the size, `created`
    and `current` as local times (strings YYYYMMDD HHMMSS, or "" for an
    empty column), the last write and access times as the run's."""
    quoted = b'"' + name.replace(b'"', b'""') + b'"'
    stamp = lambda s: b'"' + s.encode() + b'"'
    return b",".join([quoted, str(size).encode(), stamp(created), stamp(current),
                      stamp(current), stamp(current)]) + end


def local_stamp(t, zone):
    """The local time of instant `t` in `zone` as morlith writes it."""
    zone = zoneinfo.ZoneInfo(zone)
    return datetime.datetime.fromtimestamp(t, zone).strftime("%Y%m%d %H%M%S")


def write_log(path, records):
    with open(path, "wb") as f:
        f.write(b"".join(records))


def fixture_report(root):
    """Growth logs for morlith-report, whose figures can be worked out by
    hand: 600 bytes every ten minutes is 86,400 bytes a day."""
    day = utc("2026-12-01 00:00:00")
    utc_stamp = lambda t: local_stamp(t, "UTC")
    # Two days every ten minutes, 600 bytes a record; rotated at record
    # 100 by a new file (the birth time changes) and at 200 by truncation
    # (it does not); after each, the file has grown 600 bytes since. A
    # file without birth times beside it, rotated once.
    records = []
    for k in range(288):
        t = day + 600 * k
        size = 600 * k if k < 100 else 600 * (k - 99) if k < 200 else 600 * (k - 199)
        created = utc_stamp(day) if k < 100 else utc_stamp(day + 600 * 99)
        records.append(log_record(b"app.log", size, created, utc_stamp(t)))
        if k < 12:
            size = 100 * k if k < 6 else 100 * (k - 5)
            records.append(log_record(b"nobirth.log", size, "", utc_stamp(t)))
    write_log(os.path.join(root, "rotations.csv"), records)
    with open(os.path.join(root, "rotations.csv"), "rb") as src, \
            gzip.open(os.path.join(root, "rotations.csv.gz"), "wb") as dst:
        dst.write(src.read())
    # Hourly for three days, 1,000 bytes an hour, but nothing logged from
    # 01:00 to 20:00 of the second day: a gap of 21 hours.
    write_log(os.path.join(root, "gap.csv"),
              [log_record(b"db.log", 1000 * h, utc_stamp(day), utc_stamp(day + 3600 * h))
               for h in range(72) if not 24 < h < 45])
    # Two hours of records, and no more.
    write_log(os.path.join(root, "stale.csv"),
              [log_record(b"old.log", 50 * k, utc_stamp(day), utc_stamp(day + 600 * k))
               for k in range(13)])
    # Across the autumn change in New York: 01:00 and 01:30 come twice.
    # Across the spring change: 02:00 to 02:59 do not come.
    for name, start in [("autumn.csv", utc("2026-11-01 04:00:00")),
                        ("spring.csv", utc("2026-03-08 05:00:00"))]:
        write_log(os.path.join(root, name),
                  [log_record(b"app.log", 100 * k, local_stamp(start, "America/New_York"),
                              local_stamp(start + 1800 * k, "America/New_York"))
                   for k in range(9)])
    # A time that the spring change leaves out, as only a hand could write.
    write_log(os.path.join(root, "no-such-time.csv"),
              [log_record(b"app.log", size, "", stamp) for size, stamp in
               [(10, "20260308 013000"), (20, "20260308 023000"), (30, "20260308 033000")]])
    # The same name in two logs; two names in one log; line ends of CR LF;
    # a name with a doubled quote and a comma.
    for name, size in [("same-a.csv", 10), ("same-b.csv", 1000)]:
        write_log(os.path.join(root, name),
                  [log_record(b"app.log", size * (k + 1), utc_stamp(day), utc_stamp(day + 3600 * k))
                   for k in range(3)])
    write_log(os.path.join(root, "two-names.csv"),
              [log_record(name, size * (k + 1), utc_stamp(day), utc_stamp(day + 3600 * k), end)
               for k in range(3) for name, size, end in
               [(b"app.log", 10, b"\r\n"), (b'say "hi", there.log', 1000, b"\r\n")]])
    # Lines that are not records among records, and a last line torn off.
    good = [log_record(b"app.log", 10 * k, utc_stamp(day), utc_stamp(day + 3600 * k))
            for k in range(4)]
    write_log(os.path.join(root, "junk.csv"),
              [good[0], b"garbage\n", good[1], b'"app.log",7,"20261201 000000"\n',
               b'"app.log",8,"20261301 000000","","",""\n', good[2], good[3],
               b'"app.log",40,"2026120'])
    # Two runs a second apart whose records reached the log in the other
    # order: no rotation.
    write_log(os.path.join(root, "concurrent.csv"),
              [log_record(b"app.log", size, utc_stamp(day), utc_stamp(day + offset))
               for offset, size in [(0, 100), (600, 200), (1201, 310), (1200, 300),
                                    (1800, 400)]])


def make_files(root, sizes):
    """Files of the given sizes, at paths relative to `root`, with the
    directories they need."""
    for path, size in sizes.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        make_file(os.path.join(root, path), size)


def fixture_tree(root):
    """Trees for the walks of morlith-metrics: files under patterns, in
    directories at several depths, hidden ones, an empty directory, a hard
    link, symbolic links to a file, to a directory and to nothing, and
    lists of operands. Sizes are powers of ten apart, so that any sum
    tells its parts."""
    make_files(root, {
        "srv/app/api.log": 1, "srv/app/db.log": 20, "srv/app/web.log": 300,
        "srv/app/.hidden.log": 4000,
        "logs/app-1/current.log": 5, "logs/app-2/current.log": 60,
        "logs/other/current.log": 700,
        "spool/top.dat": 10, "spool/a/x.dat": 200, "spool/a/b/y.dat": 3000,
        "spool/.cache/z.dat": 40000,
    })
    os.mkdir(os.path.join(root, "logs", "app-3"))
    os.link(os.path.join(root, "spool", "top.dat"), os.path.join(root, "spool", "a", "hard.dat"))
    os.symlink("app-1", os.path.join(root, "logs", "app-link"))
    os.symlink("top.dat", os.path.join(root, "spool", "file-link"))
    os.symlink("../srv", os.path.join(root, "spool", "dir-link"))
    os.symlink("missing", os.path.join(root, "spool", "dangling"))
    for name, end in [("list-lf.txt", b"\n"), ("list-crlf.txt", b"\r\n")]:
        with open(os.path.join(root, name), "wb") as f:
            f.write(end.join([b"# what node 7 watches", b"", b"srv/app/api.log", b"  ",
                              b"logs/*/current.log", b"#srv/app/db.log", b""]))


def fixture_many(root):
    """Twelve files of sizes 1 to 12, for the cap on series."""
    make_files(root, {f"many/f-{i:02d}.log": i + 1 for i in range(12)})


def fixture_fleet(root):
    """Project directories under one pattern, for a fleet's options: files
    of several ages, a temporary directory and compressed logs to leave out,
    an empty project, and a sparse file beside a tree of 5,010 bytes."""
    make_files(root, {"data/proj-a/big.bin": 5000, "data/proj-a/tmp/t.tmp": 300000,
                      "data/proj-b/x.log": 20})
    make_file(os.path.join(root, "data/proj-a/small.log"), 10, updated=JANUARY)
    make_file(os.path.join(root, "data/proj-a/old.log.gz"), 70, updated=utc("2025-01-01 00:00:00"))
    os.mkdir(os.path.join(root, "data", "proj-c"))
    make_file(os.path.join(root, "sparse.bin"), 2**30, sparse=True)


def fixture_deep_locked(root):
    """A tree with a directory deep inside that an unprivileged user may
    neither list nor search."""
    os.chmod(root, 0o755)
    make_files(root, {"deep/a/ok.log": 1, "deep/a/b/c/hidden.log": 2})
    for top, dirs, _ in os.walk(os.path.join(root, "deep")):
        for name in dirs:
            os.chmod(os.path.join(top, name), 0o755)
    os.chmod(os.path.join(root, "deep"), 0o755)
    os.chmod(os.path.join(root, "deep", "a", "b", "c"), 0o000)


def fixture_mounted(root, undo):
    """A tree with another file system (a small tmpfs) mounted inside."""
    make_files(root, {"tree/a.dat": 1, "tree/sub/b.dat": 20, "tree/mnt/.keep": 0})
    where = os.path.join(root, "tree", "mnt")
    mount("tmpfs", where, size="1m")
    undo.append(lambda: unmount(where))
    make_file(os.path.join(where, "c.dat"), 300)


def fixture_bind_loop(root, undo):
    """A directory bound again beneath itself (mount --bind bl bl/a/loop): a
    cycle that only the device and inode of the directories show."""
    make_files(root, {"bl/a/f.txt": 3, "bl/g.txt": 20})
    where = os.path.join(root, "bl", "a", "loop")
    os.mkdir(where)
    subprocess.run(["mount", "--bind", os.path.join(root, "bl"), where], check=True)
    undo.append(lambda: unmount(where))


def fixture_deep3000(root, undo):
    """A file at the end of 3,000 nested directories, deeper than any
    process has descriptors for one a level; made and removed by
    descriptors, since its path is longer than a path may be."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(3000):
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        os.close(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
        os.truncate(f"/proc/self/fd/{fd}/f", 1)
    finally:
        os.close(fd)
    # Python's rmtree recurses once a level, past its own limit.
    undo.append(lambda: subprocess.run(["rm", "-rf", os.path.join(root, "d")], check=True))


def fixture_no_file_types(root):
    """On an ext4 file system whose listings give no file type, as some
    network and FUSE file systems do: every entry must be looked up."""
    make_files(root, {"tree/a.dat": 1, "tree/sub/b.dat": 20, "tree/c.dat": 300})


def fixture_planted(root):
    """Links that a user (nobody) planted in a service directory of theirs
    beneath a tree that root watches: one to a private directory of root's,
    one to /, and one to a file of their own; beside them a service
    directory of root's with root's own link to the private directory."""
    os.chmod(root, 0o755)
    make_files(root, {"private/secret.log": 4000, "srv/svc/own.log": 5,
                      "srv/rootsvc/.keep": 0})
    os.chmod(os.path.join(root, "private"), 0o700)
    for link, target, owner in [("srv/svc/log", "../../private", NOBODY),
                                ("srv/svc/current", "/", NOBODY),
                                ("srv/svc/mine", "own.log", NOBODY),
                                ("srv/rootsvc/log", "../../private", 0)]:
        os.symlink(target, os.path.join(root, link))
        os.lchown(os.path.join(root, link), owner, owner)
    for path in ["srv/svc", "srv/svc/own.log"]:
        os.chown(os.path.join(root, path), NOBODY, NOBODY)


def fixture_forged(root):
    """A directory whose name would forge a line of its own and command the
    terminal, written raw into a message; nobody may list it."""
    os.chmod(root, 0o755)
    name = "ok\nmorlith-metrics: fake\x1b[1;31mX"
    make_files(root, {os.path.join(name, "app.log"): 1})
    os.chmod(os.path.join(root, name), 0o000)


def fixture_lists(root):
    """Operand lists that are refused: a NUL byte in a line, more operands
    than a list may hold, a line longer than a list may be."""
    with open(os.path.join(root, "with-nul.txt"), "wb") as f:
        f.write(b"app.log\n# fine so far\nlogs/\x00/etc/shadow\n")
    with open(os.path.join(root, "many.txt"), "wb") as f:
        f.write(b"x\n" * 1000001)
    with open(os.path.join(root, "long.txt"), "wb") as f:
        for _ in range(65):
            f.write(b"a" * 2**20)


# Files of ext4 fixtures whose birth time is set to zero, seconds and
# nanoseconds, on the unmounted file system.
ZERO_BIRTH = {"zero_birth@ext4": ["zero.log"]}

# Fixtures that only root can make (they give files to another user, or
# mount a file system).
ROOT_FIXTURES = {"output_links", "mounted", "bind_loop", "planted", "forged"}

# Fixtures that leave what the driver must undo (a file system mounted
# inside, a tree too deep for rmtree): made with the list of undo actions.
UNDOING_FIXTURES = {"mounted", "bind_loop", "deep3000"}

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
    "output_links": fixture_output_links,
    "best_fit": fixture_best_fit,
    "tree": fixture_tree,
    "report": fixture_report,
    "many": fixture_many,
    "fleet": fixture_fleet,
    "deep_locked": fixture_deep_locked,
    "mounted": fixture_mounted,
    "bind_loop": fixture_bind_loop,
    "deep3000": fixture_deep3000,
    "planted": fixture_planted,
    "forged": fixture_forged,
    "lists": fixture_lists,
    "deep": fixture_deep,
    "special": fixture_special,
    # ext4 stops at the year 2446; tmpfs keeps 64-bit times.
    "future@shm": fixture_future,
    # A real ext4 file system in an image, loop-mounted (root only).
    "zero_birth@ext4": fixture_zero_birth,
    "no_file_types@ext4-notype": fixture_no_file_types,
}


def mount(kind, target, size=None, image=None):
    options = ["-o", f"size={size}"] if kind == "tmpfs" else ["-o", "loop"]
    source = image if image else "tmpfs"
    subprocess.run(["mount", "-t", kind] + options + [source, target], check=True)


def unmount(target):
    subprocess.run(["umount", target], check=True)


def make_ext4(fixture, parent, fill, features=()):
    """A fresh ext4 file system in an image file, loop-mounted at a new
    directory, filled by `fill`; the files that ZERO_BIRTH names get a birth
    time of zero through debugfs while it is unmounted. `features` are
    mkfs.ext4's -O options."""
    work = tempfile.mkdtemp(prefix="ext4.", dir=parent)
    image, root = os.path.join(work, "image"), os.path.join(work, "root")
    os.mkdir(root)
    with open(image, "wb") as f:
        f.truncate(8 * 2**20)
    # 256-byte inodes hold a birth time; small file systems get 128 by default.
    options = [arg for feature in features for arg in ("-O", feature)]
    subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "256"] + options + [image], check=True)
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


def make_fixture(fixture, roots, shared, undo):
    """The directory of the fixture FIXTURE[@PLACE] and the time it was made;
    what the driver must undo after the case (a file system mounted for it)
    goes to `undo`."""
    if fixture in shared:
        return shared[fixture]
    name, _, place = fixture.partition("@")
    made = int(time.time())
    if place.startswith("ext4"):
        features = ["^filetype"] if place == "ext4-notype" else []
        root = make_ext4(fixture, roots["disk"], FIXTURES[fixture], features)
        undo.append(lambda: unmount(root))
        return root, made
    root = tempfile.mkdtemp(prefix=name + ".", dir=roots[place or "disk"])
    if fixture in UNDOING_FIXTURES:
        FIXTURES[fixture](root, undo)
    else:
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


def output_name(case):
    """The name of the file that --output names: out.prom, one of name:N
    bytes, or name:NAME itself."""
    name = case.mods.get("name", "out.prom")
    return "m" * (int(name) - len(".prom")) + ".prom" if name.isdigit() else name


# What a node planted or left at the output's place holds, so that a write
# through it would show.
PLANTED = b"planted\n"


# The name of morlith-metrics' temporary file on Linux, followed by its
# process ID.
TEMP_PREFIX = ".morlith-metrics."


def plant_links(case, where, target):
    """Links to target.prom under the names that the case's next run will
    take for its temporary file: planted:N names .morlith-metrics.PID for
    N process IDs from the next one the kernel gives out on. As root the
    next ID is set (ns_last_pid), past those in use; the names planted go to
    case.planted, so that the driver can tell that the run's was among
    them."""
    count = int(case.mods["planted"])
    with open("/proc/sys/kernel/pid_max") as f:
        pid_max = int(f.read())
    with open("/proc/sys/kernel/ns_last_pid") as f:
        base = int(f.read()) + 1
    if os.geteuid() == 0:
        base = base + 1000 if base + 1000 + count < pid_max else 1000
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(base - 1))
    case.planted = [f"{TEMP_PREFIX}{(base + k - 1) % (pid_max - 1) + 1}" for k in range(count)]
    for name in case.planted:
        os.symlink("target.prom", os.path.join(where, name))


def plant(case, log_path):
    """Puts at the output's place what the case's modifiers ask for:
    as:KIND a node of that kind (a link to target.prom, a FIFO, a directory,
    a character device), mode:MODE and owner:nobody for the file that is
    there, planted:N links to target.prom under the temporary names that
    the run may take (plant_links)."""
    where = os.path.dirname(log_path)
    target = os.path.join(where, "target.prom")
    kind = case.mods.get("as")
    if kind or "planted" in case.mods:
        with open(target, "wb") as f:
            f.write(PLANTED)
    if kind == "symlink":
        os.symlink("target.prom", log_path)
    elif kind == "fifo":
        os.mkfifo(log_path)
    elif kind == "dir":
        os.mkdir(log_path)
    elif kind == "device":
        os.mknod(log_path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    if "mode" in case.mods:
        os.chmod(log_path, int(case.mods["mode"], 8))
    if "owner" in case.mods:
        os.chown(log_path, NOBODY, NOBODY)
    # Last of all, so that no other process is started before the run.
    if "planted" in case.mods:
        plant_links(case, where, target)


def make_log(case, suite_root, undo, windows):
    """The log that standard output appends to, or the file that --output
    names: on the suite's disk, or on a tmpfs of its own with the size the
    case gives, holding the prefill, with what the modifiers plant there."""
    where = suite_root
    if case.log_place[0] == "tmpfs":
        where = tempfile.mkdtemp(prefix="log.", dir=suite_root)
        mount("tmpfs", where, size=case.log_place[1])
        undo.append(lambda: unmount(where))
    # morlith-metrics's output lives in a directory of its own, so that a
    # temporary file left beside it would show.
    if case.writes_output and where == suite_root:
        where = tempfile.mkdtemp(prefix="out.", dir=suite_root)
    log_path = os.path.join(where, output_name(case) if case.writes_output else
                            f"case{case.number}.out")
    seed = prefill(case.prefill, windows)
    if seed or not case.writes_output:
        with open(log_path, "wb") as f:
            f.write(seed)
    plant(case, log_path)
    return log_path, seed
