"""Black-box fixtures: the real binary, copied into a fresh folder (so that
its log files land there), started with its own TEMP on a free loopback
port, and stopped by its PID."""

import os
import random
import shlex
import shutil
import signal
import socket
import subprocess
import threading
import time
import uuid
import warnings
from pathlib import Path

import pytest

BINARY = os.environ.get("FERROVA_BINARY", "")
# A launcher prefix such as "wine" runs a foreign build of the binary.
LAUNCHER = shlex.split(os.environ.get("FERROVA_LAUNCHER", ""))
SEP = os.environ.get("FERROVA_SEPARATOR", os.sep)
# Under wine the program sees this machine's folders below drive Z:.
WINDOWS = bool(LAUNCHER) and LAUNCHER[0].endswith("wine")


# Wine fills TEMP and TMP from the prefix's registry and hands a Unix TEMP
# on as WINETEMP; with those registry values gone, WINETEMP reaches the
# program as TEMP. prepare_wine_prefix() removes them.
TEMP_VARIABLE = "WINETEMP" if WINDOWS else "TEMP"
TMP_VARIABLE = "WINETMP" if WINDOWS else "TMP"
_ENVIRONMENT_KEYS = [
    r"HKCU\Environment",
    r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment",
]


def prepare_wine_prefix(env=None):
    """Lets each test give the program its own TEMP (see TEMP_VARIABLE), in
    the prefix of `env` (default: this process's)."""
    for key in _ENVIRONMENT_KEYS:
        for name in ("TEMP", "TMP"):
            subprocess.run(LAUNCHER + ["reg", "delete", key, "/v", name, "/f"],
                           env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=120, check=False)


_FAILED = pytest.StashKey[bool]()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    if outcome.get_result().failed:
        item.stash[_FAILED] = True


def remove_tree(path):
    """Removes `path` and everything below it, read-only entries included."""
    def make_writable_and_retry(function, name, _):
        os.chmod(os.path.dirname(name), 0o700)
        if os.path.lexists(name) and not os.path.islink(name):
            os.chmod(name, 0o700)
        function(name)
    if os.path.lexists(path):
        shutil.rmtree(path, onerror=make_writable_and_retry)


@pytest.fixture
def tmp_path(request, tmp_path):
    """The test's own folder, removed once the test has passed (its servers
    are stopped by then); a failed test's folder stays to be looked at. A run
    makes gigabytes of shares, uploads and Wine prefixes, which pytest would
    otherwise keep for its last three runs."""
    yield tmp_path
    if not request.node.stash.get(_FAILED, False):
        remove_tree(tmp_path)


@pytest.fixture
def own_wine_prefix(tmp_path):
    """Environment entries for a Wine prefix of the test's own, made at once
    (several seconds) and ended with its programs afterwards. Wine keeps the
    user's locale settings per prefix, and programs started meanwhile with
    another locale would change them under the test."""
    assert WINDOWS
    prefix = tmp_path / "wine-prefix"
    prefix.mkdir()
    entries = {"WINEPREFIX": str(prefix)}
    env = dict(os.environ, **entries)
    prepare_wine_prefix(env)
    yield entries
    # Ends this prefix's programs and its server, nothing else.
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, check=False)
    subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                   timeout=60, check=False)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "long: waits out real deadlines (tens of seconds), mostly asleep")
    # Once, in the controlling process, before any worker starts a server.
    if WINDOWS and not hasattr(config, "workerinput"):
        prepare_wine_prefix()


def pytest_collection_modifyitems(config, items):
    """Spreads the long tests evenly over the run. pytest-xdist hands each
    worker a run of consecutive tests at first, so long tests that sit side
    by side in one file would all wait on one worker, one after another,
    while the others fall idle."""
    long = [item for item in items if item.get_closest_marker("long")]
    if not long:
        return
    rest = [item for item in items if not item.get_closest_marker("long")]
    step = max(1, len(rest) // len(long))
    spread = []
    for i, item in enumerate(long):
        end = (i + 1) * step if i < len(long) - 1 else len(rest)
        spread.append(item)
        spread.extend(rest[i * step:end])
    items[:] = spread


def server_environment(temp_dir, extra=None):
    """The environment of a program under test: this one, with TEMP set to
    `temp_dir` as the program must see it and TMP unset."""
    env = dict(os.environ)
    for name in ("TEMP", "TMP", "WINETEMP", "WINETMP"):
        env.pop(name, None)
    env[TEMP_VARIABLE] = native_path(temp_dir)
    env.update(extra or {})
    return env


def set_attributes(path, *flags):
    """Windows file attributes ("+h", "+s", "+r") set through the system's
    own attrib under wine, one flag per call (it keeps only one)."""
    assert WINDOWS
    for flag in flags:
        subprocess.run(LAUNCHER + ["attrib", flag, native_path(path)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=True)


def native_path(path):
    """A path of this machine as the program under test writes it (log lines,
    console, page links): Z:\\tmp\\x under wine, unchanged otherwise."""
    text = str(path)
    if WINDOWS and text.startswith("/"):
        return "Z:" + text.replace("/", "\\")
    return text

def listing_time(year, month, day, hour=0, minute=0, second=0):
    """The date column of a listing row for a local time, as the program
    shows it under the C locale (LC_ALL=C.UTF-8): strftime's %m/%d/%y and
    %H:%M:%S on POSIX; Wine takes that locale for en-US, whose short date is
    M/d/yyyy and long time h:mm:ss tt. At midnight only the date."""
    if WINDOWS:
        date = f"{month}/{day}/{year}"
        hour12 = hour % 12 or 12
        time_text = f"{hour12}:{minute:02}:{second:02} {'AM' if hour < 12 else 'PM'}"
    else:
        date = f"{month:02}/{day:02}/{year % 100:02}"
        time_text = f"{hour:02}:{minute:02}:{second:02}"
    if (hour, minute, second) == (0, 0, 0):
        return date
    return date + " " + time_text


START_TIMEOUT = 20.0
LOG_TIMEOUT = 6.0


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A port no server listens on, below the ephemeral range: a port from
    that range can meanwhile become the local port of any program's
    outgoing connection, and the Windows build binds without sharing."""
    low = min(_ephemeral_low(), 32768)
    for _ in range(200):
        port = random.randrange(max(1024, low - 12000), low)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class StreamTail:
    """The last bytes a process writes to one pipe, read on a thread of its
    own so that the process never blocks on a full pipe. Kept for failure
    messages: a program under wine can end before its first line with only
    Wine's own messages (on standard error) telling why."""

    LIMIT = 256 * 1024

    def __init__(self, stream):
        self._chunks = []
        self._size = 0
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,),
                                        daemon=True)
        self._thread.start()

    def _read(self, stream):
        with stream:
            for chunk in iter(lambda: stream.read1(65536), b""):
                with self._lock:
                    self._chunks.append(chunk)
                    self._size += len(chunk)
                    while self._size > self.LIMIT and len(self._chunks) > 1:
                        self._size -= len(self._chunks.pop(0))

    def text(self, wait=2.0):
        """What was read, after waiting up to `wait` s for the pipe's end (a
        process that inherited it, such as a wineserver, may hold it open)."""
        self._thread.join(wait)
        with self._lock:
            return b"".join(self._chunks).decode("utf-8", "replace")


def describe_exit(proc, console, errors, log_path=None):
    """How a process that should still run ended, for a failure message."""
    lines = [f"exit status {proc.poll()} (pid {proc.pid})", f"console: {console!r}",
             f"standard error: {errors.text()!r}"]
    if log_path is not None:
        # The log file is made by the program's own start-up, so whether it
        # exists tells whether the program's code ran at all.
        lines.append(f"log.txt {'exists' if log_path.exists() else 'was not made'}")
    return "\n".join(lines)


def never_created(proc, console, log_path, temp_dir):
    """Under Wine on a loaded machine, making a new process can fail inside
    Wine itself (CreateProcess ends with its internal error, 1359): status 1
    and nothing of the program ran, so no log file and nothing in its TEMP
    folder, and no console line but what the starting shell printed about
    it. Only such a start is worth trying again; any other end is the
    program's own."""
    if not WINDOWS or proc.poll() != 1 or log_path.exists():
        return False
    if temp_dir.exists() and any(temp_dir.iterdir()):
        return False
    return (not console.strip()
            or console.startswith("Application could not be started"))


# Starts tried in all when Wine could not make the process (see above).
STARTS = 3


class Server:
    """One running ferrova process and the folders it was given."""

    def __init__(self, proc, port, exe_dir, temp_dir, root):
        self.proc = proc
        self.port = port
        self.exe_dir = exe_dir
        self.temp_dir = temp_dir
        self.root = root
        self.errors = StreamTail(proc.stderr)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def log_path(self):
        return self.exe_dir / "log.txt"

    def program_temp(self):
        """The program temporary folder inside TEMP."""
        found = [p for p in self.temp_dir.iterdir() if p.name.startswith("ferrova")]
        return found[0] if found else None

    def log_lines(self):
        # A rotation renames the file before it makes the next one.
        try:
            data = self.log_path.read_bytes().decode("utf-8")
        except FileNotFoundError:
            return []
        return [line for line in data.split("\r\n") if line]

    def wait_for_log(self, needle, timeout=LOG_TIMEOUT):
        """Returns the first log line holding `needle`, waiting for the flush."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.log_lines():
                if needle in line:
                    return line
            time.sleep(0.1)
        raise AssertionError(f"no log line with {needle!r}; log: {self.log_lines()}")

    def lines_before(self, needle, timeout=LOG_TIMEOUT):
        """The log lines before the first one holding `needle`, once that one
        is in the file. Lines reach the file in the order they were logged,
        so a line logged by a request sent after the ones under test is a
        barrier: once it is there, everything they logged is there too."""
        line = self.wait_for_log(needle, timeout)
        lines = self.log_lines()
        return lines[:lines.index(line)]

    def log_barrier(self, cookie=None):
        """Asks for a path that does not exist, which logs a warning naming
        it (with a password, only with a live `cookie`), and returns the log
        lines before that warning."""
        # The warning shows the mapped path, with the system's separator.
        mark = f"barrier-{uuid.uuid4().hex}"
        extra = f"Cookie: FerrovaSession={cookie}\r\n" if cookie else ""
        assert http_get(self.port, "/" + mark, extra=extra)[0] == 404
        return self.lines_before(mark)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=10)

    def output(self):
        """Everything the process wrote to its console (after stop)."""
        self.stop()
        out = self.proc.stdout.read() if self.proc.stdout else b""
        return out.decode("utf-8", "replace")

    def failure(self):
        """Why the process ended (after stop): status, console, standard
        error and whether its code got as far as the log file."""
        return describe_exit(self.proc, self.output(), self.errors,
                             self.log_path)

    def close(self):
        """Stops the process and closes its console pipe."""
        self.stop()
        if self.proc.stdout:
            self.proc.stdout.close()


def install_binary(exe_dir):
    """Copies the binary under test into `exe_dir` (made if missing), where
    its log files land; returns the copy's path."""
    assert BINARY, "FERROVA_BINARY is not set"
    exe_dir = Path(exe_dir)
    exe_dir.mkdir(parents=True, exist_ok=True)
    exe = exe_dir / Path(BINARY).name
    shutil.copy2(BINARY, exe)
    return exe


def launch_binary(args, exe_dir, temp_dir, port, root=None, cwd=None, env=None,
                  stdin=subprocess.DEVNULL, preexec_fn=None):
    """A Server for the binary copied into `exe_dir`, started from `cwd`
    (default `exe_dir`) with exactly `args`, TEMP set to `temp_dir` (made if
    missing), its console on a pipe and standard error (which only Wine
    writes to) on another; `port` and `root` are only noted."""
    exe = install_binary(exe_dir)
    temp_dir = Path(temp_dir)
    temp_dir.mkdir(parents=True, exist_ok=True)
    proc = subprocess.Popen(
        LAUNCHER + [str(exe)] + list(args),
        cwd=str(cwd or exe_dir),
        env=server_environment(temp_dir, env),
        stdin=stdin,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=preexec_fn,
    )
    return Server(proc, port, Path(exe_dir), temp_dir, root)


@pytest.fixture
def start_server(tmp_path):
    """Factory: start_server(args=None, root=None, env=None, wait=True,
    stdin=DEVNULL, preexec_fn=None, temp_dir=None); `preexec_fn` runs in the
    child before the program starts (resource limits, say).

    `root` defaults to tmp_path/"share" (created). Unless given, "path=" and
    "port=" arguments are added."""
    started = []

    def start(args=None, root=None, env=None, wait=True, stdin=subprocess.DEVNULL,
              preexec_fn=None, temp_dir=None):
        if root is None:
            root = tmp_path / "share"
            root.mkdir(exist_ok=True)
        args = list(args or [])
        port = None
        if not any(a.startswith("port=") for a in args):
            port = free_port()
            args.append(f"port={port}")
        else:
            port = int([a for a in args if a.startswith("port=")][-1][5:] or 0)
        if not any(a.startswith("path=") for a in args):
            args.append(f"path={native_path(root)}")
        for attempt in range(1, STARTS + 1):
            server = launch_binary(
                args, tmp_path / f"exe{len(started)}",
                temp_dir or tmp_path / f"temp{len(started)}", port,
                root=Path(root), env=env, stdin=stdin, preexec_fn=preexec_fn)
            started.append(server)
            if not wait or wait_for_port(port, server.proc):
                return server
            console = server.output()
            if attempt == STARTS or not never_created(
                    server.proc, console, server.log_path, server.temp_dir):
                raise AssertionError("server did not start:\n" + describe_exit(
                    server.proc, console, server.errors, server.log_path))
            warnings.warn(f"Wine could not make the process (start {attempt} "
                          f"of {STARTS}); starting it again")

    yield start
    for server in started:
        server.close()


@pytest.fixture
def server(start_server):
    """A server without password over an empty share folder."""
    return start_server()


def raw_request(port, data, timeout=10.0, read_all=True):
    """Sends raw bytes and returns everything the server sent until it closed
    the connection (or until `timeout`)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            chunks.append(chunk)
            if not read_all:
                break
        return b"".join(chunks)


def http_get(port, target, extra="", read_all=True, timeout=10.0):
    """(status, headers, body) of a GET of `target` (UTF-8) with the header
    lines `extra`, on a connection of its own."""
    raw = raw_request(
        port,
        f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        f"{extra}\r\n".encode("utf-8"), timeout=timeout, read_all=read_all)
    return split_response(raw)


def split_response(raw):
    """(status, headers dict lower-cased, body) of one raw response."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), value.strip())
    return status, headers, body


def make_awkward_tree(root):
    """A share full of names that break naive code."""
    (root / "docs" / "2024").mkdir(parents=True, exist_ok=True)
    (root / "docs" / "a b.txt").write_bytes(b"space")
    (root / "docs" / "Tom & Jerry.mp4").write_bytes(b"tom")
    (root / "hash#name.txt").write_bytes(b"hash")
    (root / "per%cent.txt").write_bytes(b"percent")
    (root / "plus+sign.txt").write_bytes(b"plus")
    (root / "报告.pdf").write_bytes(b"%PDF-1.4 report")
    (root / "emoji😀.txt").write_bytes(b"emoji")
    (root / ".hidden").mkdir(exist_ok=True)
    (root / ".hidden" / "secret.txt").write_bytes(b"hidden")
    (root / ".profile").write_bytes(b"dotfile")
    return root
