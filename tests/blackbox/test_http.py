"""The HTTP server layer seen from outside: any method, HEAD, keep-alive,
HTTP/1.0, malformed requests, uploads that break off."""

import collections
import resource
import socket
import subprocess
import time

import pytest

from conftest import WINDOWS, raw_request, split_response

ICON = "/images/folder.png"


class Connection:
    """One keep-alive connection that reads answers by their Content-Length."""

    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed by the server")
        self.buffer += chunk

    def request(self, method, target, headers=b"", head=False):
        self.sock.sendall(
            f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n".encode()
            + headers + b"\r\n")
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head_bytes, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        status, fields, _ = split_response(head_bytes + b"\r\n\r\n")
        length = 0 if head else int(fields["content-length"])
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return status, fields, body

    def closed_by_server(self, timeout=5.0):
        self.sock.settimeout(timeout)
        try:
            while self.sock.recv(65536):
                pass
            return True
        except socket.timeout:
            return False


@pytest.mark.parametrize("method", ["GET", "FOO", "PROPFIND", "DELETE", "get"])
def test_any_method_is_dispatched(server, method):
    (server.root / "a.txt").write_bytes(b"abc")
    conn = Connection(server.port)
    try:
        status, fields, body = conn.request(method, ICON)
        assert (status, fields["content-type"]) == (200, "image/png")
        assert body[:8] == b"\x89PNG\r\n\x1a\n"
        status, _, _ = conn.request(method, "/a.txt")
        assert status == 200
        status, _, body = conn.request(method, "/missing")
        assert status == 404
        assert b"404 Not Found" in body
    finally:
        conn.close()


def test_head_carries_headers_and_no_body(server):
    conn = Connection(server.port)
    try:
        _, get_fields, get_body = conn.request("GET", ICON)
        status, head_fields, head_body = conn.request("HEAD", ICON, head=True)
        assert status == 200
        assert head_fields["content-length"] == str(len(get_body))
        assert head_fields["content-type"] == get_fields["content-type"]
        # Had a body followed the HEAD answer, this would read its bytes.
        status, _, body = conn.request("GET", ICON)
        assert (status, body) == (200, get_body)
    finally:
        conn.close()


def test_keep_alive_serves_many_requests_on_one_connection(server):
    conn = Connection(server.port)
    try:
        for target in [ICON, "/missing", "/", ICON + "?x=1"]:
            status, fields, _ = conn.request("GET", target)
            assert status in (200, 404), target
            assert fields.get("connection") != "close", target
    finally:
        conn.close()


def test_http10_and_connection_close_end_the_connection(server):
    for request in [
        f"GET {ICON} HTTP/1.0\r\n\r\n".encode(),
        f"GET {ICON} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode(),
    ]:
        start = time.monotonic()
        raw = raw_request(server.port, request)
        assert time.monotonic() - start < 5, request
        status, fields, body = split_response(raw)
        assert status == 200
        assert len(body) == int(fields["content-length"])


def read_to_end(sock):
    """Everything `sock` receives until the server's end closes; a reset
    raises."""
    chunks = []
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


# More than the socket buffers hold while the reader waits.
LARGE = 3 * 1024 * 1024


def test_bytes_sent_after_a_closing_request_do_not_reset_its_answer(
        start_server, tmp_path):
    """A client may send more before it has read the answer to a request
    that closes the connection (a pipelined request, say). The server reads
    and drops it until the client closes: a socket closed with unread bytes,
    or one that receives bytes after its close, is reset, and the unread
    rest of the answer with it."""
    share = tmp_path / "share"
    share.mkdir()
    (share / "large.bin").write_bytes(b"x" * LARGE)
    server = start_server(root=share)
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: x\r\n"
                  b"Connection: close\r\n\r\n")
        # The answer fills the socket's buffers by now.
        time.sleep(0.5)
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.2)
        status, fields, body = split_response(read_to_end(s))
    assert status == 200
    assert fields["connection"] == "close"
    assert len(body) == int(fields["content-length"])


def test_a_client_that_never_closes_is_closed_after_a_closing_answer(server):
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(f"GET {ICON} HTTP/1.1\r\nHost: x\r\n"
                  "Connection: close\r\n\r\n".encode())
        assert split_response(read_to_end(s))[0] == 200
        # Once the server has closed its socket, bytes sent to it come back
        # as a reset; before, they are read and dropped.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                s.sendall(b"x")
                time.sleep(0.3)
                s.recv(1)
            except (ConnectionResetError, BrokenPipeError):
                return
        pytest.fail("the server kept the connection open")


@pytest.mark.parametrize("request_bytes,status", [
    (b"GET/ HTTP/1.1\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n", 431),
    (b"POST / HTTP/1.1\r\nHost: x\r\n"
     b"Content-Type: application/x-www-form-urlencoded\r\n"
     b"Content-Length: 2000000\r\n\r\n", 413),
])
def test_bad_requests_get_4xx_and_the_server_goes_on(server, request_bytes, status):
    raw = raw_request(server.port, request_bytes)
    got, fields, _ = split_response(raw)
    assert got == status
    assert fields["connection"] == "close"
    conn = Connection(server.port)
    try:
        assert conn.request("GET", ICON)[0] == 200
    finally:
        conn.close()


SMUGGLED = (b"GET /images/folder.png HTTP/1.1\r\nHost: x\r\n"
            b"Connection: close\r\n\r\n")


@pytest.mark.parametrize("coding,status", [
    ("chunked", 200),
    ("Chunked", 200),
    ("xchunked", 501),
    ("gzip", 501),
    ("identity", 501),
    ("chunked, gzip", 501),
    ("gzip, chunked", 501),
    ("chunked;x=1", 501),
])
def test_transfer_codings_other_than_chunked_get_501_and_close(
        server, coding, status):
    """A body in a coding the server cannot undo must not be read as the
    next request: only one answer, then the connection closes."""
    body = b"5\r\nab=cd\r\n0\r\n\r\n" + SMUGGLED
    raw = raw_request(
        server.port,
        b"POST /missing HTTP/1.1\r\nHost: x\r\n"
        b"Content-Type: application/x-www-form-urlencoded\r\n"
        b"Transfer-Encoding: " + coding.encode() + b"\r\n\r\n" + body,
        timeout=5)
    got, fields, _ = split_response(raw)
    assert got == (200 if status == 200 else 501), raw[:200]
    if status == 501:
        assert fields["connection"] == "close"
        assert raw.count(b"HTTP/1.1 ") == 1, raw[:400]
    else:
        # The chunked body ended where it says; the request after it is
        # answered on the same connection.
        assert raw.count(b"HTTP/1.1 200") == 2, raw[:400]


def test_broken_off_upload_leaves_no_staged_file(server):
    body = (b"--b\r\nContent-Disposition: form-data; name=\"file\"; "
            b"filename=\"x.bin\"\r\n\r\n" + b"x" * 200000)
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\n"
                  b"Content-Type: multipart/form-data; boundary=b\r\n"
                  b"Content-Length: 10000000\r\n\r\n" + body)
        time.sleep(0.3)
    temp = server.program_temp()
    deadline = time.monotonic() + 5
    while temp and any(temp.glob("*.tmp")) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert temp is None or not any(temp.glob("*.tmp"))
    assert not any(server.root.iterdir())


def test_curl_upload_with_expect_continue_is_streamed_and_cleaned_up(server, tmp_path):
    # curl asks "Expect: 100-continue" for bodies over 1 MiB.
    data = bytes(range(256)) * 12289  # about 3 MiB, every byte value
    source = tmp_path / "big.bin"
    source.write_bytes(data)
    result = subprocess.run(
        ["curl", "-sS", "-v", "--max-time", "30", "-F", f"file=@{source}",
         f"{server.url}/"],
        capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert b"HTTP/1.1 100 Continue" in result.stderr
    assert b"HTTP/1.1 200 OK" in result.stderr
    assert (server.root / "big.bin").read_bytes() == data
    temp = server.program_temp()
    deadline = time.monotonic() + 5
    while temp and any(temp.glob("*.tmp")) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert temp is None or not any(temp.glob("*.tmp"))


MAX_CONNECTIONS = 1000  # served at once, as the server's limits say


def test_a_thousand_downloads_at_once_under_the_usual_descriptor_limit(
        start_server, tmp_path):
    """Each download holds a socket and an open file. Under the common soft
    limit of 1,024 descriptors a thousand of them must still be served. They
    come from four addresses: one address gets only so many at once."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 4 * MAX_CONNECTIONS:
        pytest.skip(f"hard descriptor limit {hard} is too low for the test")
    own = MAX_CONNECTIONS + 100
    if soft != resource.RLIM_INFINITY and soft < own:
        resource.setrlimit(resource.RLIMIT_NOFILE, (own, hard))
    root = tmp_path / "share"
    root.mkdir()
    with open(root / "big.bin", "wb") as f:
        f.truncate(64 << 20)  # sparse: no disk, more than the socket buffers

    server = start_server(root=root, preexec_fn=lambda: resource.setrlimit(
        resource.RLIMIT_NOFILE, (1024, hard)))
    sockets = []
    try:
        for i in range(MAX_CONNECTIONS):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(10)
            s.bind((f"127.0.0.{1 + i % 4}", 0))
            s.connect(("127.0.0.1", server.port))
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            sockets.append(s)
        # Nobody reads on, so every download stays open at once.
        deadline = time.monotonic() + 30
        statuses = collections.Counter()
        for s in sockets:
            head = b""
            while len(head) < 12:
                s.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    chunk = s.recv(12 - len(head))
                except socket.timeout:
                    break
                if not chunk:
                    break
                head += chunk
            statuses[head] += 1
        assert statuses == {b"HTTP/1.1 200": MAX_CONNECTIONS}, statuses
    finally:
        for s in sockets:
            s.close()
        if soft != resource.RLIM_INFINITY and soft < own:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


@pytest.mark.skipif(WINDOWS, reason="Windows sets no descriptor limit")
def test_a_low_descriptor_hard_limit_is_said_once_and_serving_goes_on(start_server):
    """The soft limit is raised to the hard one; a hard limit too low for
    ten thousand connections gets one console line."""
    server = start_server(preexec_fn=lambda: resource.setrlimit(
        resource.RLIMIT_NOFILE, (256, 512)))
    conn = Connection(server.port)
    try:
        assert conn.request("GET", ICON)[0] == 200
    finally:
        conn.close()
    lines = [line for line in server.output().splitlines() if "个文件" in line]
    assert lines == ["警告：系统只允许本程序打开 512 个文件，同时最多保持 336 个连接"]
