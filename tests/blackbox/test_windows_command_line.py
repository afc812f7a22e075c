"""The Windows command line through the real program: the line as typed is
split by the program's own rules (not the C runtime's), so a quoted value
may end in a backslash; then start-up removes one trailing backslash."""

import os
import re
import signal
import subprocess
import warnings

import pytest

from conftest import (LAUNCHER, STARTS, WINDOWS, StreamTail, describe_exit,
                      free_port, install_binary, native_path, never_created,
                      raw_request, server_environment, split_response,
                      wait_for_port)

pytestmark = pytest.mark.skipif(
    not WINDOWS, reason="POSIX programs get their arguments already split")

ROOT_LINE = re.compile(r"^- 根目录:    (.*?)\r?$", re.M)


def pids_running(exe):
    """PIDs of the processes running `exe` (Wine names them by its path)."""
    needle = native_path(exe).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if f.read().startswith(needle):
                    found.append(int(entry))
        except OSError:
            pass
    return found


@pytest.fixture
def typed(tmp_path):
    """typed(tail): runs the program from a batch file whose line is the
    program's path, a blank and `tail`, exactly as typed at a prompt (Wine
    would re-quote arguments handed over one by one). Returns (port,
    console text) once it serves and has been stopped."""
    started = []

    def run(tail):
        port = free_port()
        for attempt in range(1, STARTS + 1):
            exe_dir = tmp_path / f"exe{len(started)}"
            exe = install_binary(exe_dir)
            temp_dir = tmp_path / f"temp{len(started)}"
            temp_dir.mkdir()
            batch = exe_dir / "start.bat"
            batch.write_bytes(
                f"@{native_path(exe)} {tail} port={port}\r\n".encode())
            proc = subprocess.Popen(
                LAUNCHER + ["cmd", "/c", native_path(batch)], cwd=str(exe_dir),
                env=server_environment(temp_dir), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            errors = StreamTail(proc.stderr)
            started.append((proc, exe))
            if wait_for_port(port, proc):
                return port, lambda: stop(proc, exe)
            console = stop(proc, exe)
            log_path = exe_dir / "log.txt"
            if attempt == STARTS or not never_created(proc, console, log_path,
                                                      temp_dir):
                pytest.fail(describe_exit(proc, console, errors, log_path))
            warnings.warn(f"Wine could not make the process (start {attempt} "
                          f"of {STARTS}); starting it again")

    def stop(proc, exe):
        for pid in pids_running(exe):
            os.kill(pid, signal.SIGTERM)
        proc.wait(timeout=20)
        return proc.stdout.read().decode("utf-8", "replace")

    yield run
    for proc, exe in started:
        for pid in pids_running(exe):
            os.kill(pid, signal.SIGKILL)
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(timeout=20)
        proc.stdout.close()


@pytest.mark.parametrize("tail, root, served", [
    # Quotes around the whole argument; the value ends in a backslash,
    # which escapes nothing and is then removed.
    ('"path={d}\\My Files\\"', "{d}\\My Files", True),
    # Quotes around the value alone; of two trailing backslashes one stays.
    ('path="{d}\\My Files\\\\"', "{d}\\My Files\\", True),
    ("path={d}\\share\\", "{d}\\share", True),
    ("path={d}\\share\\\\", "{d}\\share\\", True),
    # Two double quotes in a row are one literal double quote.
    ('"path={d}\\say ""hi"""', '{d}\\say "hi"', False),
    ('path={d}\\a""b', '{d}\\a"b', False),
    # Only the exact prefix counts; a later argument wins.
    ("PATH={d}\\share path={d}\\nothing path={d}\\share", "{d}\\share", True),
])
def test_typed_line_gives_the_root_folder(typed, tmp_path, tail, root, served):
    (tmp_path / "My Files").mkdir()
    (tmp_path / "My Files" / "in.txt").write_bytes(b"my files")
    (tmp_path / "share").mkdir()
    (tmp_path / "share" / "in.txt").write_bytes(b"share")
    d = native_path(tmp_path)
    port, stop = typed(tail.format(d=d))
    status, _, _ = split_response(
        raw_request(port, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
    assert status == (200 if served else 404)
    console = stop()
    assert ROOT_LINE.findall(console) == [root.format(d=d)], console
