"""Worker threads that end when idle and start again: every request of a
fresh server, sequential or at once, is answered, round after round. The
idle time is shortened so that the threads end between the bursts."""

import concurrent.futures
import os
import time

import pytest

from conftest import WINDOWS, http_get

ICON = "/images/folder.png"
IDLE_MS = 40
ROUNDS = 12
TIME_BUDGET = 40.0  # seconds for all rounds; Wine starts a server slowly


def fetch(port):
    try:
        status, _, body = http_get(port, ICON, timeout=10)
        return status == 200 and body[:4] == b"\x89PNG"
    except (OSError, IndexError, ValueError):
        return False


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def test_requests_at_once_after_start_and_after_idle_threads_ended(start_server):
    started = time.monotonic()
    failures = []
    rounds = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        while rounds < ROUNDS and time.monotonic() - started < TIME_BUDGET:
            rounds += 1
            # The start waits with a connect-and-close probe; the requests
            # follow at once.
            server = start_server(env={"FERROVA_TEST_WORKER_IDLE_MS": str(IDLE_MS)})
            try:
                answered = [fetch(server.port) for _ in range(3)]
                answered += pool.map(fetch, [server.port] * 8)
                # Long enough for every worker to end; the next burst starts
                # new ones.
                time.sleep(IDLE_MS * 4 / 1000)
                answered += pool.map(fetch, [server.port] * 8)
                answered.append(fetch(server.port))
                if not all(answered):
                    failures.append((rounds, answered.count(False)))
            finally:
                server.close()
    assert rounds >= 3, "too few rounds in the time budget"
    assert not failures, f"unanswered requests (round, count): {failures}"


@pytest.mark.skipif(WINDOWS, reason="the thread count is read from /proc")
def test_idle_worker_threads_end(start_server):
    server = start_server(env={"FERROVA_TEST_WORKER_IDLE_MS": str(IDLE_MS)})
    time.sleep(0.3)
    base = thread_count(server.proc.pid)
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        assert all(pool.map(fetch, [server.port] * 16))
    deadline = time.monotonic() + 5
    while thread_count(server.proc.pid) > base and time.monotonic() < deadline:
        time.sleep(0.05)
    assert thread_count(server.proc.pid) <= base
