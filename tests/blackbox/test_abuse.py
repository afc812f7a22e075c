"""Hostile and careless clients: one address holding many connections,
headers and bodies that trickle, a full connection table, bursts of large
pages. The other clients come from 127.0.0.2 (all of 127.0.0.0/8 is
loopback on Linux); the fresh client that must still be served comes from
127.0.0.1. The limits are the program's real ones (30 s for a header, a
floor of 1 KiB per 10 s over 60 s for a body), so some cases take a minute."""

import os
import resource
import select
import socket
import time

import pytest

from conftest import WINDOWS, http_get, split_response
from test_upload import BOUNDARY, files_below

HOSTILE = "127.0.0.2"
IP_BIND_ADDRESS_NO_PORT = 24  # Linux: the port is picked at connect()
PAGE_DEADLINE = 2.0
HEADER_DEADLINE = 30.0


def can_bind(address):
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind((address, 0))
        return True
    except OSError:
        return False


needs_other_address = pytest.mark.skipif(
    not can_bind(HOSTILE), reason=f"{HOSTILE} is not a local address here")

# Memory figures mean nothing under the sanitizer: its allocator keeps freed
# memory in quarantine.
not_sanitized = pytest.mark.skipif(
    os.environ.get("FERROVA_SANITIZED") == "1",
    reason="the sanitizer's allocator keeps freed memory in quarantine")


@pytest.fixture
def descriptors():
    """Factory: descriptors(count) lets this process hold `count` more
    sockets (skips when the hard limit cannot), restored afterwards."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)

    def want(count):
        need = count + 256
        if hard != resource.RLIM_INFINITY and hard < need:
            pytest.skip(f"descriptor hard limit {hard} is below {need}")
        if soft != resource.RLIM_INFINITY and soft < need:
            resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))
        return hard

    yield want
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def usual_descriptor_limit():
    """Runs in the server's child process: the soft limit a login gives."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))


def open_from(address, port, count, receive_buffer=None):
    """`count` connections from `address`, connected without waiting (a
    server that does not accept leaves them in its listen backlog)."""
    sockets = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.bind((address, 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sockets.append(s)
    return sockets


def send_quietly(s, data):
    """Sends what the socket takes now; a connection still waiting in the
    backlog, or closed by the server, takes nothing."""
    try:
        return s.send(data)
    except OSError:
        return 0


def is_closed(s):
    """True once the server has closed or reset `s` (answers it sent before
    closing are read and dropped)."""
    try:
        while select.select([s], [], [], 0)[0]:
            if not s.recv(65536):
                return True
    except (BlockingIOError, InterruptedError):
        return False
    except OSError:
        return True
    return False


# Time for the server to accept a crowd just opened.
ACCEPT_SETTLE = 4.0 if WINDOWS else 0.5


def fresh_page(port, target="/"):
    """Seconds a client from 127.0.0.1 took to get the whole page of
    `target`, or None when it did not get it within 2 s."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PAGE_DEADLINE) as s:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Connection: close\r\n\r\n".encode())
            data = b""
            while True:
                left = PAGE_DEADLINE - (time.monotonic() - start)
                if left <= 0:
                    return None
                s.settimeout(left)
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    if not data or split_response(data)[0] != 200:
        return None
    return time.monotonic() - start


def close_all(sockets):
    for s in sockets:
        s.close()


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


def resident_kib_settled(pid, start, within=60):
    """Resident memory once it is back within twice `start`, or after
    `within` seconds, whichever comes first."""
    ended = time.monotonic()
    now = resident_kib(pid)
    while now > 2 * start and time.monotonic() - ended < within:
        time.sleep(1)
        now = resident_kib(pid)
    return now


def make_folder(folder, count):
    folder.mkdir()
    for i in range(count):
        (folder / f"file {i:06d} & more.txt").touch()


@pytest.mark.long
@needs_other_address
def test_fresh_client_is_served_while_one_address_holds_many_connections(
        start_server, tmp_path, descriptors):
    """Idle connections, headers sent a byte at a time and readers that do
    not read all cost the server something; none of them may keep a client
    from another address from getting its page at once."""
    idle, slowloris, readers = 2000, 500, 100
    descriptors(idle + slowloris + readers)
    root = tmp_path / "share"
    root.mkdir()
    # Its page (about a megabyte) is far more than the socket buffers hold.
    make_folder(root / "big", 5000)
    server = start_server(root=root, preexec_fn=usual_descriptor_limit)
    assert fresh_page(server.port) is not None, "no page before any load"

    held = []
    trickling = []
    header = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 1000
    try:
        held += open_from(HOSTILE, server.port, idle)
        # The crowd must be in before a page is asked for: the claim is about
        # connections held, not about ones still waiting to be accepted, which
        # under Wine on two cores can take a few seconds for 2,000.
        time.sleep(ACCEPT_SETTLE)
        assert fresh_page(server.port) is not None, (
            f"no page within 2 s while {HOSTILE} holds {idle} idle connections")

        trickling = open_from(HOSTILE, server.port, slowloris)
        held += trickling
        time.sleep(0.2)
        for s in trickling:
            send_quietly(s, header[:1])
        time.sleep(0.5)
        assert fresh_page(server.port) is not None, (
            f"no page within 2 s while {HOSTILE} holds {idle} idle connections "
            f"and {slowloris} whose header trickles in")

        slow = open_from(HOSTILE, server.port, readers, receive_buffer=4096)
        held += slow
        time.sleep(0.2)
        for s in slow:
            send_quietly(s, b"GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        # Long enough for every listing to be built and stuck in its socket.
        time.sleep(3)
        # The load stays: further header bytes, readers that never read.
        sent = 1
        for round_number in range(4):
            took = fresh_page(server.port)
            assert took is not None, (
                f"no page within 2 s (round {round_number}) while {HOSTILE} "
                f"holds {idle} idle connections, {slowloris} trickling headers "
                f"and {readers} readers of a large listing that do not read")
            time.sleep(3)
            for s in trickling:
                send_quietly(s, header[sent:sent + 1])
            sent += 1
        assert server.proc.poll() is None, "the server ended under the load"
    finally:
        close_all(held)


@pytest.mark.long
@pytest.mark.parametrize("after_answer", [False, True],
                         ids=["first request", "request after a keep-alive answer"])
def test_a_header_that_trickles_in_is_closed_at_its_deadline(server, after_answer):
    """A header has 30 s from its first byte to be complete, however often
    bytes arrive; bytes every 5 s must not keep the connection open."""
    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    try:
        if after_answer:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(65536)
            status, fields, body = split_response(data)
            assert status == 200
            while len(body) < int(fields["content-length"]):
                body += s.recv(65536)
        s.setblocking(False)
        header = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 100
        first_byte = time.monotonic()
        sent = 0
        closed_at = None
        while time.monotonic() - first_byte < HEADER_DEADLINE + 5:
            if sent < len(header) and time.monotonic() >= first_byte + 5 * sent:
                if send_quietly(s, header[sent:sent + 1]) == 0 and is_closed(s):
                    closed_at = time.monotonic()
                    break
                sent += 1
            if is_closed(s):
                closed_at = time.monotonic()
                break
            time.sleep(0.1)
        assert closed_at is not None, (
            f"still open {HEADER_DEADLINE + 5:.0f} s after the first header byte, "
            f"{sent} bytes sent one every 5 s")
        took = closed_at - first_byte
        assert took >= HEADER_DEADLINE - 5, f"closed after only {took:.1f} s"
    finally:
        s.close()


@pytest.mark.long
@pytest.mark.parametrize("chunk, closed", [
    (100, True),     # 200 bytes per 10 s: below the floor
    (3072, False),   # 6 KiB per 10 s: slow, but above it
], ids=["below the floor", "above the floor"])
def test_a_slow_upload_body_is_held_to_the_floor(server, chunk, closed):
    """A body must move at least 1 KiB per 10 s averaged over 60 s. Below
    that the connection closes and the staged file goes with it; a body
    above it, however slow, is stored. The server stages what it has read
    in pieces of 64 KiB, so the body opens with that much at once, and the
    60 s window has to forget that burst before the trickle alone counts."""
    every = 5.0
    burst = 80 * 1024
    # Below the floor the server must have closed by then (a window of 60 s
    # judged every few seconds); above it the body ends after that moment.
    judged = 80.0
    head = (f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="file"; '
            f'filename="slow.bin"\r\nContent-Type: application/octet-stream\r\n\r\n'
            ).encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    total = (4 << 20) if closed else burst + int(judged / every) * chunk
    data = bytes(i % 251 for i in range(total))
    body = head + data + tail
    request = (f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
               f"Content-Length: {len(body)}\r\n\r\n").encode()
    staging = server.program_temp()
    assert staging is not None
    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    try:
        s.sendall(request + body[:len(head) + burst])
        body_start = time.monotonic()
        position = len(head) + burst
        deadline = time.monotonic() + 5
        while not files_below(staging) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert files_below(staging), "nothing was staged"
        s.setblocking(False)
        closed_at = None
        next_send = body_start + every
        while position < len(body) and time.monotonic() - body_start < judged + 2:
            if is_closed(s):
                closed_at = time.monotonic()
                break
            if time.monotonic() >= next_send:
                piece = body[position:position + chunk]
                if position + chunk >= len(head) + len(data):
                    piece = body[position:]  # the last piece takes the tail
                sent = send_quietly(s, piece)
                if sent == 0 and is_closed(s):
                    closed_at = time.monotonic()
                    break
                position += sent
                next_send += every
            time.sleep(0.1)
        if closed:
            assert closed_at is not None, (
                f"still open {time.monotonic() - body_start:.0f} s into a body "
                f"trickling {chunk} bytes every {every:.0f} s")
            deadline = time.monotonic() + 5
            while files_below(staging) and time.monotonic() < deadline:
                time.sleep(0.1)
            assert files_below(staging) == set(), "the staged file stayed"
            assert not (server.root / "slow.bin").exists()
        else:
            assert closed_at is None, (
                f"closed {closed_at - body_start:.0f} s into a body of {chunk} "
                f"bytes every {every:.0f} s")
            assert position == len(body)
            s.setblocking(True)
            s.settimeout(10)
            answer = b""
            while b"\r\n\r\n" not in answer:
                piece = s.recv(65536)
                assert piece, f"closed without an answer: {answer!r}"
                answer += piece
            assert split_response(answer)[0] == 200
            assert (server.root / "slow.bin").read_bytes() == data
    finally:
        s.close()


@needs_other_address
@pytest.mark.skipif(WINDOWS, reason="under Wine the sockets are wineserver's "
                    "descriptors, so a descriptor limit on the program does "
                    "not bound its connections")
def test_a_full_connection_table_makes_room_by_closing_the_longest_idle(
        start_server, descriptors):
    """With a descriptor limit of 200 the server cannot hold more than that
    many connections. Past it, the connection idle longest is closed to let
    a new one in, then the next longest, and so on."""
    limit = 200
    descriptors(3 * limit)
    server = start_server(preexec_fn=lambda: resource.setrlimit(
        resource.RLIMIT_NOFILE, (limit, limit)))
    waiting, active = open_from(HOSTILE, server.port, 2)
    fill = []
    try:
        time.sleep(1)
        # The first connection asks for a page, so the second has waited
        # longest from then on.
        active.setblocking(True)
        active.settimeout(10)
        active.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = b""
        while b"</html>" not in answer:
            piece = active.recv(65536)
            assert piece, "the server closed a keep-alive connection"
            answer += piece
        active.setblocking(False)
        time.sleep(0.5)
        deadline = time.monotonic() + 30
        while (not is_closed(waiting) and len(fill) < 2 * limit
               and time.monotonic() < deadline):
            fill += open_from(HOSTILE, server.port, 1)
            time.sleep(0.02)
        time.sleep(1)
        assert is_closed(waiting), (
            f"the connection idle longest is still open after {len(fill)} more")
        order = [waiting, active] + fill
        closed = [is_closed(s) for s in order]
        # Every closed one has waited longer than every open one.
        assert closed == sorted(closed, reverse=True), (
            "closed out of idle order: "
            + "".join("x" if c else "." for c in closed))
        assert not closed[-1], "the newest connection was closed"
        assert fresh_page(server.port) is not None, (
            "no page within 2 s at the connection limit")
        assert server.proc.poll() is None
    finally:
        close_all([waiting, active] + fill)


@needs_other_address
@pytest.mark.skipif(WINDOWS, reason="what a Windows process gives back is "
                    "decided by Wine's heap and loader, not by the program")
@not_sanitized
@pytest.mark.parametrize("sent", [b"", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: s",
                                  b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"],
                         ids=["idle", "part of a header sent", "answered, kept alive"])
def test_resident_memory_falls_back_after_many_connections_close(
        start_server, descriptors, sent):
    """Thousands of connections from one address, each holding the server's
    per-connection state (and, once answered, having passed through the
    threads that serve), then all closed: within 60 s resident memory is
    back within twice what it was at the start. Enough of them that memory
    pinned per closed connection (a kilobyte left behind by each, say)
    would show."""
    count = 6000
    descriptors(count)
    server = start_server()
    assert fresh_page(server.port) is not None
    start = resident_kib(server.proc.pid)
    held = []
    try:
        held = open_from(HOSTILE, server.port, count)
        time.sleep(ACCEPT_SETTLE + 1)
        if sent:
            for s in held:
                send_quietly(s, sent)
            time.sleep(0.5)
        peak = resident_kib(server.proc.pid)
        assert fresh_page(server.port) is not None, "no page under the load"
    finally:
        close_all(held)
    now = resident_kib_settled(server.proc.pid, start)
    assert now <= 2 * start, (
        f"resident {now / 1024:.1f} MiB 60 s after {count} connections closed; "
        f"{start / 1024:.1f} MiB at the start, {peak / 1024:.1f} MiB under them")
    assert server.proc.poll() is None


@pytest.mark.skipif(WINDOWS, reason="what a Windows process gives back is "
                    "decided by Wine's heap and loader, not by the program")
@not_sanitized
def test_resident_memory_falls_back_after_a_burst_of_large_listings(
        start_server, tmp_path):
    """Sixteen parallel listings of 20,000 entries (a few megabytes each);
    within 60 s after the last one is sent, resident memory is back within
    twice what it was at the start."""
    root = tmp_path / "share"
    root.mkdir()
    make_folder(root / "many", 20000)
    server = start_server(root=root)
    assert fresh_page(server.port) is not None
    start = resident_kib(server.proc.pid)

    sockets = [socket.create_connection(("127.0.0.1", server.port), timeout=60)
               for _ in range(16)]
    try:
        for s in sockets:
            s.sendall(b"GET /many HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        received = [0] * len(sockets)
        peak = start
        pending = list(range(len(sockets)))
        deadline = time.monotonic() + 60
        while pending and time.monotonic() < deadline:
            ready, _, _ = select.select([sockets[i] for i in pending], [], [], 0.2)
            for s in ready:
                i = sockets.index(s)
                chunk = s.recv(1 << 20)
                received[i] += len(chunk)
                if not chunk:
                    pending.remove(i)
            peak = max(peak, resident_kib(server.proc.pid))
        assert not pending, "the listings were not sent within 60 s"
        assert min(received) > 20000 * 100, received
    finally:
        close_all(sockets)
    now = resident_kib_settled(server.proc.pid, start)
    assert now <= 2 * start, (
        f"resident {now / 1024:.1f} MiB 60 s after the burst; "
        f"{start / 1024:.1f} MiB at the start, {peak / 1024:.1f} MiB at the peak")


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.skipif(WINDOWS, reason="reads the server's CPU time and memory "
                    "from /proc")
@not_sanitized
def test_large_listings_whose_clients_left_while_waiting_leave_no_work(
        start_server, tmp_path):
    """With room for about one large page at a time, many clients ask for a
    large listing, read nothing and close. The pages still waiting for room
    are not built for nobody: within a second or two the server is quiet, a
    fresh client gets the same listing at once, and resident memory falls
    back within twice the start."""
    root = tmp_path / "share"
    root.mkdir()
    make_folder(root / "many", 20000)
    server = start_server(root=root,
                          env={"FERROVA_TEST_PAGE_BYTES": str(1 << 20)})
    pid = server.proc.pid
    assert fresh_page(server.port) is not None
    start = resident_kib(pid)
    status, _, whole = http_get(server.port, "/many", timeout=30)
    assert status == 200 and len(whole) > 20000 * 100

    sockets = []
    try:
        for _ in range(60):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", server.port))
            s.sendall(b"GET /many HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            sockets.append(s)
        # Every request has reached a worker: the first page fills the
        # socket of a client that does not read, the others wait for room.
        time.sleep(1.5)
    finally:
        close_all(sockets)
    time.sleep(1.5)
    before = cpu_seconds(pid)
    time.sleep(2)
    busy = cpu_seconds(pid) - before
    assert busy < 0.4, f"{busy:.2f} s of CPU in the 2 s after the clients left"

    started = time.monotonic()
    status, _, again = http_get(server.port, "/many", timeout=30)
    assert status == 200 and again == whole
    assert time.monotonic() - started < 5, "the fresh listing waited"

    now = resident_kib_settled(pid, start)
    assert now <= 2 * start, (
        f"resident {now / 1024:.1f} MiB after the clients left; "
        f"{start / 1024:.1f} MiB at the start")
    assert server.proc.poll() is None
