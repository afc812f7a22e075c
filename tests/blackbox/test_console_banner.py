"""What the operator sees on the console: the banner on a pseudo-terminal,
Enter after Esc, and an idle key loop without a terminal. (Raw mode, Ctrl+C,
Ctrl+\\ and the terminal's restore are in test_console.py.)"""

import errno
import fcntl
import os
import re
import select
import signal
import socket
import struct
import subprocess
import termios
import time

import pytest

from conftest import (LAUNCHER, WINDOWS, free_port, install_binary, native_path,
                      raw_request, server_environment, split_response,
                      wait_for_port)

RULE = "*" * 41
PROMPT = "点击回车键检查版本更新。"
UP_TO_DATE = "检查更新：目前已是最新版本。"
UPDATE = "软件有更新版本，再次点击回车键打开下载页面。"


def route_address():
    """The local address the system picks towards 1.0.0.127:53 (connecting a
    datagram socket sends nothing), or 127.0.0.1 without such a route."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("1.0.0.127", 53))
            return s.getsockname()[0]
        except OSError:
            return "127.0.0.1"


class PtyProgram:
    """The binary, copied into its own folder with its own TEMP, running with
    a pseudo-terminal as its controlling terminal and standard streams."""

    def __init__(self, tmp_path, args, name="exe", cwd=None):
        self.exe_dir = tmp_path / name
        exe = install_binary(self.exe_dir)
        temp_dir = tmp_path / (name + "-temp")
        temp_dir.mkdir()
        env = server_environment(temp_dir)
        self.master, self.slave = os.openpty()
        # Wide enough that no banner line wraps where the console wraps.
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
        self.proc = subprocess.Popen(
            LAUNCHER + [str(exe)] + args,
            cwd=str(cwd or self.exe_dir),
            env=env,
            stdin=self.slave,
            stdout=self.slave,
            stderr=self.slave,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
        )
        self.output = b""

    def read_for(self, seconds):
        """Collects output for `seconds`; returns what arrived meanwhile."""
        start = len(self.output)
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                break
            try:
                chunk = os.read(self.master, 65536)
            except OSError as e:
                if e.errno == errno.EIO:
                    break
                raise
            if not chunk:
                break
            self.output += chunk
        return self.output[start:]

    def read_until(self, needle, timeout=15.0):
        deadline = time.monotonic() + timeout
        while needle.encode() not in self.output and time.monotonic() < deadline:
            if not self.read_for(min(0.2, deadline - time.monotonic())) and (
                self.proc.poll() is not None
            ):
                break
        assert needle.encode() in self.output, (
            f"{needle!r} not seen; output: {self.text()!r}"
        )

    def text(self):
        text = self.output.decode("utf-8", "replace")
        if WINDOWS:
            # Wine's console draws its screen on the terminal: it hides the
            # cursor around each write, may move over blanks instead of
            # writing them, and ends lines with CR CR LF.
            text = re.sub(r"\x1b\[\?25[lh]|\x1b\[K", "", text)
            text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
            text = text.replace("\r\r\n", "\r\n")
        return text

    def lines(self):
        """Terminal lines: each must end in CR LF on screen, so that the next
        one starts in the first column."""
        return self.text().split("\r\n")

    def send(self, data):
        os.write(self.master, data)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=10)
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def pty_program(tmp_path):
    started = []

    def start(args, name="exe", cwd=None):
        program = PtyProgram(tmp_path, args, name, cwd)
        started.append(program)
        return program

    yield start
    for program in started:
        program.close()


def banner(program):
    """The 13 banner lines, from the first rule on."""
    program.read_until(PROMPT)
    lines = program.lines()
    first = lines.index(RULE)
    return lines[first : first + 13]


def expected_banner(root, log_file, address):
    return [
        RULE,
        "       Ferrova - Quorvale出品",
        None,  # the maker's address, checked on its own
        RULE,
        "",
        "- 根目录:    " + root,
        "- 日志文件:  " + log_file,
        "- 访问地址:  http:\\\\" + address,
        "",
        "",
        "(相同局域网内浏览器输入以上地址访问)。",
        "",
        PROMPT,
    ]


def check_banner(program, root, address):
    """The banner of `program` for the folder `root`, its log file beside the
    executable, and the access address `address`."""
    lines = banner(program)
    expected = expected_banner(
        native_path(root), native_path(program.exe_dir / "log.txt"), address)
    assert len(lines) == 13, lines
    assert lines[2].startswith(" " * 9 + "http://"), lines[2]
    assert lines[2][len(" " * 9 + "http://") :].strip() != "", lines[2]
    for number, (line, want) in enumerate(zip(lines, expected), start=1):
        if want is not None:
            assert line == want, f"line {number}: {line!r} != {want!r}"


def test_banner_shows_folder_log_file_and_address_with_port(pty_program, tmp_path):
    share = tmp_path / "共享 文件夹"
    share.mkdir()
    port = free_port()
    program = pty_program([f"path={native_path(share)}", f"port={port}"])
    check_banner(program, share, f"{route_address()}:{port}")


def test_banner_without_path_shows_the_absolute_current_folder(pty_program, tmp_path):
    # Started elsewhere: the root is the current folder, the log file stays
    # beside the executable.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    port = free_port()
    program = pty_program([f"port={port}"], cwd=elsewhere)
    check_banner(program, elsewhere, f"{route_address()}:{port}")


def test_banner_leaves_out_port_80(pty_program, tmp_path):
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            probe.bind(("0.0.0.0", 80))
    except OSError as e:
        pytest.skip(f"port 80 cannot be bound here: {e}")
    share = tmp_path / "share"
    share.mkdir()
    program = pty_program([f"path={native_path(share)}"])
    check_banner(program, share, route_address())
    assert wait_for_port(80, program.proc)


def serves(port):
    """The server still answers HTTP (whatever the page)."""
    raw = raw_request(port, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    return raw.startswith(b"HTTP/1.") and split_response(raw)[0] >= 100


def serving_past_its_banner(pty_program, tmp_path):
    """(program, port) of a program on a free port over a fresh folder, once
    its banner is out and it serves."""
    share = tmp_path / "share"
    share.mkdir()
    port = free_port()
    program = pty_program([f"path={native_path(share)}", f"port={port}"])
    banner(program)
    assert wait_for_port(port, program.proc)
    return program, port


def test_enter_after_esc_does_nothing_and_the_server_goes_on(pty_program, tmp_path):
    program, port = serving_past_its_banner(pty_program, tmp_path)

    program.send(b"\x1b")
    program.read_for(0.5)
    program.send(b"\r")
    # Longer than the check's 2 s pause: nothing may appear.
    after = program.read_for(3.0).decode("utf-8", "replace")
    assert UP_TO_DATE not in after and UPDATE not in after, after
    assert after.strip() == "", after
    assert program.proc.poll() is None
    assert serves(port)


def test_ctrl_c_is_a_key_and_the_server_goes_on(pty_program, tmp_path):
    program, port = serving_past_its_banner(pty_program, tmp_path)
    program.send(b"\x03")
    after = program.read_for(1.5).decode("utf-8", "replace")
    assert program.proc.poll() is None, after
    assert after.strip() == "", after
    assert serves(port)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line.
    return int(fields[11]) + int(fields[12])


@pytest.mark.parametrize("stdin", ["devnull", "open-pipe"])
def test_idle_without_terminal_uses_no_cpu(start_server, stdin):
    read_end = write_end = None
    if stdin == "devnull":
        server = start_server(stdin=subprocess.DEVNULL)
    else:
        read_end, write_end = os.pipe()
        server = start_server(stdin=read_end)
    try:
        # Let start-up and the banner settle first.
        time.sleep(1.0)
        before = cpu_ticks(server.proc.pid)
        time.sleep(3.0)
        used = cpu_ticks(server.proc.pid) - before
        ticks_per_second = os.sysconf("SC_CLK_TCK")
        assert used <= 0.05 * 3 * ticks_per_second, f"{used} ticks in 3 s idle"
        assert server.proc.poll() is None
        assert serves(server.port)
    finally:
        for fd in (read_end, write_end):
            if fd is not None:
                os.close(fd)
