"""The console as a terminal: raw keys, Ctrl+C as a plain key, Ctrl+\\ and
SIGTERM end the process at once, and the terminal is left as it was found."""

import os
import pty
import select
import signal
import socket
import subprocess
import termios
import time

import pytest

from conftest import WINDOWS, free_port, install_binary

pytestmark = pytest.mark.skipif(
    WINDOWS, reason="terminal modes, Ctrl+\\ and SIGHUP are POSIX; the Windows "
    "console's keys are in test_console_banner.py")

EXIT_TIMEOUT = 10.0


# The session leader of the terminal, as a login shell would be: it stays
# alive, so that the program's exit is no hangup of the terminal (a hangup
# resets a pseudo-terminal by itself). It runs the program in the foreground
# process group and prints its PID, then its exit code.
SESSION_LEADER = r"""
import fcntl, os, signal, sys, termios, time
stdin = sys.argv.pop(1)
os.setsid()
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTTOU, signal.SIGHUP):
    signal.signal(s, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTTOU, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)
    # The program's own lines (the banner) must not mix with the two lines
    # this leader prints on the same pipe.
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 1)
    os.dup2(null, 2)
    if stdin == "null":
        # Standard input elsewhere; the terminal stays the controlling one.
        os.dup2(null, 0)
    os.execv(sys.argv[1], sys.argv[1:])
print(pid, flush=True)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status), flush=True)
# Stay the session leader while the test looks at the terminal.
time.sleep(30)
"""


class OnTerminal:
    def __init__(self, leader, pid, master, slave, port, initial_mode):
        self.leader = leader
        self.pid = pid
        self.master = master
        self.slave = slave
        # Read before the program starts: afterwards it may already be raw.
        self.initial_mode = initial_mode
        self.port = port

    def alive(self):
        """Whether the program (not its session leader) still runs."""
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return False
        return True

    def wait_exit(self):
        """The program's exit code as the session leader saw it; the leader
        itself lives on until the fixture ends it."""
        ready, _, _ = select.select([self.leader.stdout], [], [], EXIT_TIMEOUT)
        assert ready, "the program did not end"
        return int(self.leader.stdout.readline())


@pytest.fixture
def on_terminal(tmp_path):
    """start(stdin="tty"): the server on a pseudo-terminal, its controlling
    terminal, with the program in the foreground process group; standard
    input is that terminal, or /dev/null for stdin="null"."""
    started = []

    def start(stdin="tty"):
        exe_dir = tmp_path / f"exe{len(started)}"
        exe = install_binary(exe_dir)
        temp = tmp_path / f"temp{len(started)}"
        temp.mkdir()
        master, slave = pty.openpty()
        initial_mode = termios.tcgetattr(slave)
        port = free_port()
        leader = subprocess.Popen(
            ["/usr/bin/python3", "-c", SESSION_LEADER, stdin, str(exe),
             f"port={port}", f"path={tmp_path}"],
            cwd=str(exe_dir),
            env=dict(os.environ, TEMP=str(temp)),
            stdin=slave,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        ready, _, _ = select.select([leader.stdout], [], [], EXIT_TIMEOUT)
        assert ready, "the session leader did not start the program"
        pid = int(leader.stdout.readline())
        term = OnTerminal(leader, pid, master, slave, port, initial_mode)
        started.append(term)
        return term

    yield start
    for term in started:
        for pid in (term.pid, term.leader.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        term.leader.wait(timeout=10)
        term.leader.stdout.close()
        os.close(term.master)
        os.close(term.slave)


def port_open(term, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and term.alive():
        try:
            socket.create_connection(("127.0.0.1", term.port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def wait_for_raw_mode(slave, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lflag = termios.tcgetattr(slave)[3]
        if not lflag & termios.ICANON:
            return termios.tcgetattr(slave)
        time.sleep(0.05)
    pytest.fail("the terminal never left canonical mode")


def test_raw_mode_ctrl_c_is_a_key_and_ctrl_backslash_ends_at_once(on_terminal):
    term = on_terminal()
    before = term.initial_mode
    assert before[3] & termios.ICANON and before[3] & termios.ECHO
    assert port_open(term)
    raw = wait_for_raw_mode(term.slave)
    assert not raw[3] & termios.ECHO

    # Ctrl+C is a plain key, and so are arrow and function keys: no signal.
    os.write(term.master, b"\x03\x1b[A\x1bOP\x1b[15~")
    time.sleep(0.5)
    assert port_open(term, timeout=2)
    # Nothing typed is echoed back.
    ready, _, _ = select.select([term.master], [], [], 0.2)
    assert not ready

    os.write(term.master, b"\x1c")  # Ctrl+\
    assert term.wait_exit() != 0
    assert termios.tcgetattr(term.slave) == before


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGHUP])
def test_terminal_is_restored_when_a_signal_ends_the_process(
        on_terminal, signal_number):
    term = on_terminal()
    before = term.initial_mode
    assert before[3] & termios.ICANON and before[3] & termios.ECHO
    assert port_open(term)
    wait_for_raw_mode(term.slave)
    os.kill(term.pid, signal_number)
    assert term.wait_exit() != 0
    assert termios.tcgetattr(term.slave) == before


def test_ctrl_backslash_still_ends_after_esc_ended_the_key_loop(on_terminal):
    term = on_terminal()
    assert port_open(term)
    wait_for_raw_mode(term.slave)
    os.write(term.master, b"\x1b")
    time.sleep(0.5)
    assert port_open(term, timeout=2)  # Esc ends the key loop, not the server
    os.write(term.master, b"\x1c")
    assert term.wait_exit() != 0


@pytest.mark.parametrize("stdin", ["tty", "null"])
def test_sigint_is_ignored_whatever_standard_input_is(on_terminal, stdin):
    term = on_terminal(stdin)
    assert port_open(term)
    if stdin == "tty":
        wait_for_raw_mode(term.slave)
    else:
        # The terminal keeps its cooked mode: Ctrl+C raises SIGINT for the
        # foreground process group, the program's.
        assert termios.tcgetattr(term.slave)[3] & termios.ISIG
    os.write(term.master, b"\x03")
    os.kill(term.pid, signal.SIGINT)
    time.sleep(0.5)
    assert term.alive()
    assert port_open(term, timeout=2)
    os.write(term.master, b"\x1c")  # Ctrl+\ still ends it
    assert term.wait_exit() != 0
