"""File download: content types by extension, exact lengths (64-bit
included), the whole file also for a Range request, the download log line,
and the 500 answer with no log line for a file that cannot be opened."""

import os
import socket
import subprocess
import threading
import time

import pytest

from conftest import (LAUNCHER, SEP, WINDOWS, http_get, native_path,
                      raw_request, split_response)

CONTENT_TYPES = [
    ("a.txt", "text/plain"),
    ("page.html", "text/html"),
    ("Photo.JPG", "image/jpeg"),
    ("pic.jpeg", "image/jpeg"),
    ("icon.png", "image/png"),
    ("doc.pdf", "application/pdf"),
    ("old.doc", "application/msword"),
    ("report.docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
    ("sheet.xls", "application/vnd.ms-excel"),
    ("sheet.xlsx",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
    ("talk.ppt", "application/vnd.ms-powerpoint"),
    ("talk.PPTX",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation"),
    ("song.mp3", "audio/mpeg"),
    ("sound.wav", "audio/x-wav"),
    ("clip.avi", "video/x-msvideo"),
    ("clip.mp4", "video/mp4"),
    ("clip.webm", "video/webm"),
    ("index.htm", "application/octet-stream"),
    ("anim.gif", "application/octet-stream"),
    ("style.css", "application/octet-stream"),
    ("pack.zip", "application/octet-stream"),
    ("film.mkv", "application/octet-stream"),
    ("README", "application/octet-stream"),
    (".txt", "application/octet-stream"),
]


def test_content_types_and_exact_bodies(start_server, tmp_path):
    root = tmp_path / "share"
    root.mkdir()
    for i, (name, _) in enumerate(CONTENT_TYPES):
        (root / name).write_bytes(name.encode() * (i + 1))
    server = start_server(root=root)
    for i, (name, content_type) in enumerate(CONTENT_TYPES):
        status, headers, body = http_get(server.port, "/" + name)
        assert status == 200, name
        assert headers["content-type"] == content_type, name
        assert headers["content-length"] == str(len(name.encode()) * (i + 1)), name
        assert body == name.encode() * (i + 1), name
        # No disposition, date, caching or range headers: the server's own
        # connection header is the only other one.
        assert set(headers) == {"content-type", "content-length", "connection"}, name

    line = server.wait_for_log("的用户下载文件: ")
    assert line.endswith("IP地址为127.0.0.1的用户下载文件: "
                         + native_path(root) + SEP + CONTENT_TYPES[0][0])


def test_empty_file_and_a_sub_folder_file(start_server, tmp_path):
    root = tmp_path / "share"
    (root / "docs").mkdir(parents=True)
    (root / "empty.txt").write_bytes(b"")
    (root / "docs" / "a b+c.txt").write_bytes(b"inside")
    server = start_server(root=root)
    status, headers, body = http_get(server.port, "/empty.txt")
    assert (status, headers["content-length"], body) == (200, "0", b"")
    assert headers["content-type"] == "text/plain"
    status, _, body = http_get(server.port, "/docs/a%20b%2Bc.txt")
    assert (status, body) == (200, b"inside")
    server.wait_for_log("的用户下载文件: " + native_path(root) + SEP + "docs"
                        + SEP + "a b+c.txt")


def test_sparse_file_over_4_gib_and_range_header(start_server, tmp_path):
    root = tmp_path / "share"
    root.mkdir()
    size = 5 * 2**30
    with open(root / "big.bin", "wb") as f:
        f.write(b"FIRST BYTES")
        f.truncate(size)
    server = start_server(root=root)
    for extra in ["", "Range: bytes=100-199\r\n"]:
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      + extra.encode() + b"\r\n")
            data = b""
            deadline = time.monotonic() + 10
            while b"\r\n\r\n" not in data or len(data.partition(b"\r\n\r\n")[2]) < 11:
                assert time.monotonic() < deadline, data[:200]
                chunk = s.recv(65536)
                assert chunk, data[:200]
                data += chunk
        status, headers, body = split_response(data)
        assert status == 200, extra
        assert headers["content-length"] == "5368709120", extra
        assert "content-range" not in headers, extra
        assert headers["content-type"] == "application/octet-stream"
        assert body.startswith(b"FIRST BYTES"), extra


@pytest.mark.skipif(WINDOWS, reason="Wine shows a socket as no file at all; "
                    "test_download_while_an_upload_writes_the_file_answers_500 "
                    "is the Windows form")
def test_file_that_cannot_be_opened_answers_500_and_logs_nothing(
        start_server, tmp_path):
    root = tmp_path / "share"
    root.mkdir()
    # A socket exists and is no folder, but opening it fails (also for root).
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(str(root / "s.txt"))
    try:
        server = start_server(root=root)
        status, headers, _ = http_get(server.port, "/s.txt")
        assert status == 500
        assert headers.get("content-type") != "text/plain"
        # A later listing's log line shows that the flush has happened.
        http_get(server.port, "/")
        server.wait_for_log("的用户查看目录: ")
        assert not [l for l in server.log_lines() if "下载文件" in l]
    finally:
        sock.close()


@pytest.mark.skipif(WINDOWS, reason="named pipes in folders are POSIX")
def test_named_pipe_answers_at_once_instead_of_waiting_for_a_writer(
        start_server, tmp_path):
    root = tmp_path / "share"
    root.mkdir()
    os.mkfifo(root / "pipe.txt")
    (root / "after.txt").write_bytes(b"after")
    server = start_server(root=root)
    started = time.monotonic()
    status, headers, body = http_get(server.port, "/pipe.txt")
    assert time.monotonic() - started < 5
    assert (status, headers["content-length"], body) == (200, "0", b"")
    assert http_get(server.port, "/after.txt")[2] == b"after"


def open_descriptors_to(pid, path):
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == str(path):
                found.append(fd)
        except FileNotFoundError:
            pass
    return found


def test_file_held_by_a_writer_is_sent_and_let_go_after_the_answer(
        start_server, tmp_path):
    root = tmp_path / "share"
    root.mkdir()
    path = root / "live.log"
    server = start_server(root=root)
    with open(path, "wb") as writer:
        writer.write(b"first part")
        writer.flush()
        status, headers, body = http_get(server.port, "/live.log")
        assert (status, headers["content-length"], body) == (200, "10", b"first part")
        writer.write(b", more")
        writer.flush()
        status, _, body = http_get(server.port, "/live.log")
        assert (status, body) == (200, b"first part, more")
    # The answer is out: the server holds the file no longer.
    deadline = time.monotonic() + 5
    while open_descriptors_to(server.proc.pid, path):
        assert time.monotonic() < deadline, "the file stays open"
        time.sleep(0.05)
    path.rename(root / "renamed.log")
    (root / "renamed.log").unlink()


UPLOAD_BOUNDARY = "----ferrovaDownloadTestBoundary"


def test_download_during_an_upload_never_sees_a_part_of_the_file(
        start_server, tmp_path):
    """An upload staged on the share's file system is moved into place
    whole (it used to be copied, and a download in the copy's time failed):
    before that the name is 404, after it the whole file."""
    root = tmp_path / "share"
    root.mkdir()
    server = start_server(root=root)
    content = os.urandom(1 << 20) * 256  # 256 MiB: the upload takes a while
    head = (f"--{UPLOAD_BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode()
    body = head + content + f"\r\n--{UPLOAD_BOUNDARY}--\r\n".encode()
    request = (f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               f"Content-Type: multipart/form-data; boundary={UPLOAD_BOUNDARY}\r\n"
               f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    answer = []
    poster = threading.Thread(
        target=lambda: answer.append(raw_request(server.port, request, timeout=120)))
    poster.start()
    seen = set()
    deadline = time.monotonic() + 120
    while poster.is_alive() and time.monotonic() < deadline:
        status, headers, _ = http_get(server.port, "/big.bin", read_all=False)
        seen.add((status, headers.get("content-length")
                  if status == 200 else None))
    poster.join(timeout=10)
    assert answer and split_response(answer[0])[0] == 200
    assert (404, None) in seen, seen
    assert seen <= {(404, None), (200, str(len(content)))}, seen
    status, headers, data = http_get(server.port, "/big.bin")
    assert (status, headers["content-length"]) == (200, str(len(content)))
    assert data == content


@pytest.mark.skipif(not WINDOWS, reason="POSIX has no sharing modes")
def test_file_being_downloaded_stays_open_to_writers(start_server, tmp_path):
    """The download shares reading and writing: another program appends to
    the file while its answer is under way."""
    root = tmp_path / "share"
    root.mkdir()
    big = root / "growing.log"
    big.write_bytes(b"x" * (64 << 20))
    server = start_server(root=root)
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(b"GET /growing.log HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        assert s.recv(4096).startswith(b"HTTP/1.1 200")
        # The socket is not read on, so the server holds the file open.
        time.sleep(0.5)
        appended = subprocess.run(
            LAUNCHER + ["cmd", "/c", f"echo appended>>{native_path(big)}"],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert appended.returncode == 0, appended
    assert big.read_bytes()[64 << 20:].startswith(b"appended")


def read_answer(sock, pending, with_body=True):
    """One answer from a keep-alive connection: (header bytes, body, bytes
    read beyond it). Without `with_body` (HEAD) the header ends the answer."""
    while b"\r\n\r\n" not in pending:
        chunk = sock.recv(65536)
        assert chunk, "connection closed inside a header"
        pending += chunk
    end = pending.index(b"\r\n\r\n") + 4
    head, pending = pending[:end], pending[end:]
    if not with_body:
        return head, b"", pending
    fields = dict(line.split(b": ", 1) for line in head.split(b"\r\n")[1:-2])
    length = int(fields[b"Content-Length"])
    while len(pending) < length:
        chunk = sock.recv(65536)
        assert chunk, "connection closed inside a body"
        pending += chunk
    return head, pending[:length], pending[length:]


def test_sizes_around_the_single_send_bound_keep_the_connection_in_step(
        start_server, tmp_path):
    # Small files leave with their header in one send, larger ones header
    # first and then the file from the kernel; one connection carries all of
    # them, so a byte too many or too few shows in the next answer. The
    # header bytes are checked whole.
    root = tmp_path / "share"
    root.mkdir()
    sizes = [0, 1, 4096, 16 * 1024 - 1, 16 * 1024, 16 * 1024 + 1, 300_001]
    contents = {size: os.urandom(size) for size in sizes}
    for size, content in contents.items():
        (root / f"f{size}.bin").write_bytes(content)
    server = start_server(root=root)
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        pending = b""
        for method in ("GET", "HEAD", "GET"):
            for size in sizes:
                s.sendall(f"{method} /f{size}.bin HTTP/1.1\r\nHost: x\r\n\r\n"
                          .encode())
                head, body, pending = read_answer(s, pending,
                                                  with_body=method == "GET")
                assert head == (b"HTTP/1.1 200 OK\r\n"
                                b"Content-Type: application/octet-stream\r\n"
                                b"Content-Length: %d\r\n"
                                b"Connection: keep-alive\r\n\r\n" % size), (
                    method, size)
                assert body == (contents[size] if method == "GET" else b""), (
                    method, size)
        assert pending == b""


def test_pipelined_small_downloads_to_a_reader_that_lags_arrive_whole(
        start_server, tmp_path):
    # The reader lets the socket fill up first, so single sends of header and
    # file end part-way and go on where they stopped.
    root = tmp_path / "share"
    root.mkdir()
    content = os.urandom(16 * 1024)
    (root / "small.bin").write_bytes(content)
    server = start_server(root=root)
    count = 400
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect(("127.0.0.1", server.port))
        s.sendall(b"GET /small.bin HTTP/1.1\r\nHost: x\r\n\r\n" * count)
        time.sleep(1)
        pending = b""
        for i in range(count):
            head, body, pending = read_answer(s, pending)
            assert head.startswith(b"HTTP/1.1 200 OK\r\n"), i
            assert body == content, i
        assert pending == b""
