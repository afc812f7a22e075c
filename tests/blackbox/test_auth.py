"""Password login and sessions, against the running program."""

import os
import re
import subprocess
import socket
import threading
import time
import urllib.parse

import pytest

from conftest import raw_request, split_response

PASSWORD = "Zebra-7 密码"
COOKIE = "FerrovaSession"
REFRESH = b'<head><meta http-equiv="Refresh" content="0; URL=/" /></head>\r\n'
ERROR_LINE = '<p class="error-message">密码错误，请重新输入！</p></div>'
IDENTIFIER = re.compile(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")
SUCCESS_LOG = "IP地址为127.0.0.1的用户成功登陆。"
FAILURE_LOG = "警告：IP地址为127.0.0.1的用户登陆认证失败！"
FAILURE_CONSOLE = re.compile(
    r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 警告: 127\.0\.0\.1 登陆认证失败！")


class Answer:
    def __init__(self, raw):
        self.raw = raw
        self.status, self.headers, self.body = split_response(raw)
        head = raw.partition(b"\r\n\r\n")[0].decode("latin-1")
        self.reason = head.split("\r\n")[0].split(" ", 2)[2]
        self.set_cookies = [line.split(":", 1)[1].strip()
                            for line in head.split("\r\n")[1:]
                            if line.lower().startswith("set-cookie:")]

    def page_lines(self):
        text = self.body.decode("utf-8")
        assert text.endswith("\r\n")
        return text[:-2].split("\r\n")


def ask(server, method, path, cookie=None, fields=None, body=None):
    head = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{server.port}",
            "Connection: close"]
    if cookie is not None:
        head.append(f"Cookie: {COOKIE}={cookie}")
    if fields is not None:
        body = urllib.parse.urlencode(fields).encode()
        head.append("Content-Type: application/x-www-form-urlencoded")
    if body is not None:
        head.append(f"Content-Length: {len(body)}")
    data = ("\r\n".join(head) + "\r\n\r\n").encode("utf-8") + (body or b"")
    return Answer(raw_request(server.port, data))


def log_in(server):
    answer = ask(server, "POST", "/Authorization", fields={"password": PASSWORD})
    assert answer.status == 200 and answer.body == REFRESH
    assert len(answer.set_cookies) == 1, answer.set_cookies
    return answer.set_cookies[0].split("=", 1)[1].split(";", 1)[0]


def session_records(server):
    temp = server.program_temp()
    if temp is None:
        return []
    return [p for p in temp.rglob("*") if p.is_file()]


def assert_redirect(answer):
    assert answer.status == 307
    assert answer.reason == "Temporary Redirect"
    assert answer.headers.get("location") == "/Authorization"
    assert answer.body == b""
    assert answer.set_cookies == []


def activity_lines(lines):
    """Log lines other than the start line."""
    return [line for line in lines if not line.endswith("启动程序")]


def lines_before_failed_login(server):
    """The log lines before a failed login sent now: without a session, the
    one request that logs (see Server.lines_before)."""
    ask(server, "POST", "/Authorization", fields={"password": "barrier"})
    return server.lines_before(FAILURE_LOG)


@pytest.fixture
def locked(start_server):
    server = start_server(args=[f"password={PASSWORD}"])
    (server.root / "docs").mkdir()
    (server.root / "docs" / "a.txt").write_bytes(b"hello")
    return server


@pytest.mark.parametrize("method,path,cookie", [
    ("GET", "/", None),
    ("GET", "/images/folder.png", None),
    ("GET", "/no/such/file.txt", None),
    ("GET", "/docs/a.txt", None),
    ("HEAD", "/docs/", None),
    ("POST", "/docs/", None),
    ("GET", "/Authorization/more", None),
    ("GET", "/", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),  # never issued
    ("GET", "/", "../../../../../../../../../etc/passw"),
    ("GET", "/", "..\\..\\..\\..\\..\\..\\Windows\\win.in"),
    ("GET", "/", "garbage"),
])
def test_without_live_session_every_path_is_redirected(locked, method, path, cookie):
    answer = ask(locked, method, path, cookie=cookie)
    assert_redirect(answer)
    assert activity_lines(lines_before_failed_login(locked)) == []
    assert session_records(locked) == []


@pytest.mark.parametrize("path", ["/Authorization", "/authorization", "/AUTHORIZATION"])
def test_login_page_without_cookie(locked, path):
    for method in ("GET", "HEAD", "post"):
        answer = ask(locked, method, path)
        assert answer.status == 200
        assert answer.headers.get("content-type", "").startswith("text/html")
        if method == "HEAD":
            continue
        lines = answer.page_lines()
        assert len(lines) == 67
        assert lines[0] == "<!DOCTYPE html>"
        assert lines[5] == "<title>Ferrova - 用户认证</title>"
        assert lines[51:54] == [".error-message { ", "color: red;  ", "margin-top: 10px; } "]
        assert lines[64] == "</div>"
        assert answer.set_cookies == []
    assert activity_lines(lines_before_failed_login(locked)) == []
    assert session_records(locked) == []


@pytest.mark.parametrize("field", ["password", "PASSWORD", "PassWord"])
def test_right_password_sets_the_cookie_and_opens_the_share(locked, field):
    answer = ask(locked, "POST", "/Authorization", fields={field: PASSWORD})
    assert answer.status == 200
    assert answer.body == REFRESH
    assert len(answer.set_cookies) == 1
    # The whole header value: name, "=", identifier, then HttpOnly (no page
    # script, such as an uploaded HTML file opened from the share, reads it)
    # and SameSite=Lax (other sites' forms do not post with it).
    name, _, rest = answer.set_cookies[0].partition("=")
    value, _, attributes = rest.partition(";")
    assert name == COOKIE
    assert IDENTIFIER.fullmatch(value), answer.set_cookies[0]
    assert attributes == " HttpOnly; SameSite=Lax", answer.set_cookies[0]
    assert len(session_records(locked)) == 1

    for path in ("/", "/docs/", "/images/folder.png"):
        assert ask(locked, "GET", path, cookie=value).status == 200, path
    download = ask(locked, "GET", "/docs/a.txt", cookie=value)
    assert download.status == 200 and download.body == b"hello"
    missing = ask(locked, "GET", "/no/such.txt", cookie=value)
    assert missing.status == 404
    assert locked.wait_for_log(SUCCESS_LOG).endswith(SUCCESS_LOG)


@pytest.mark.parametrize("what,fields", [
    ("wrong", {"password": "nope"}),
    ("empty", {"password": ""}),
    ("absent", {"other": PASSWORD}),
    ("other letter case", {"password": PASSWORD.lower()}),
    ("trailing blank", {"password": PASSWORD + " "}),
    ("prefix", {"password": PASSWORD[:-1]}),
])
def test_wrong_password_shows_the_error_line(locked, what, fields):
    answer = ask(locked, "POST", "/Authorization", fields=fields)
    assert answer.status == 200, what
    lines = answer.page_lines()
    assert len(lines) == 67
    assert lines[64] == ERROR_LINE
    assert answer.set_cookies == []
    assert locked.wait_for_log(FAILURE_LOG).endswith(FAILURE_LOG)
    assert session_records(locked) == []
    console = locked.output()
    assert len([line for line in console.splitlines()
                if FAILURE_CONSOLE.fullmatch(line)]) == 1, console


def test_live_cookie_at_the_login_route_gets_the_refresh_snippet(locked):
    cookie = log_in(locked)
    for method, fields in (("GET", None), ("POST", {"password": "wrong"}),
                           ("POST", {"password": PASSWORD})):
        answer = ask(locked, method, "/Authorization", cookie=cookie, fields=fields)
        assert answer.status == 200
        assert answer.body == REFRESH
        assert answer.set_cookies == []
    assert len(session_records(locked)) == 1
    lines = activity_lines(locked.log_barrier(cookie))
    assert len(lines) == 1 and lines[0].endswith(SUCCESS_LOG), lines
    assert FAILURE_CONSOLE.search(locked.output()) is None


def test_without_password_the_login_route_only_sends_back(start_server):
    server = start_server()
    for method, fields in (("GET", None), ("POST", {"password": "x"}),
                           ("POST", None)):
        answer = ask(server, method, "/Authorization", fields=fields)
        assert answer.status == 200
        assert answer.body == REFRESH
        assert answer.set_cookies == []
    assert activity_lines(server.log_barrier()) == []
    assert session_records(server) == []
    # No gate either: the share itself is open.
    assert ask(server, "GET", "/").status == 200


def test_cookie_from_before_a_restart_is_redirected(start_server):
    first = start_server(args=[f"password={PASSWORD}"])
    cookie = log_in(first)
    assert ask(first, "GET", "/", cookie=cookie).status == 200
    first.stop()
    second = start_server(args=[f"password={PASSWORD}"],
                          temp_dir=first.temp_dir)
    assert_redirect(ask(second, "GET", "/", cookie=cookie))
    assert session_records(second) == []


def test_no_password_is_written_anywhere(locked):
    typed = "Typed-Wrong-Guess"
    ask(locked, "POST", "/Authorization", fields={"password": typed})
    cookie = log_in(locked)
    ask(locked, "POST", "/Authorization", cookie=cookie, fields={"password": typed})
    locked.wait_for_log(SUCCESS_LOG)
    locked.wait_for_log(FAILURE_LOG)
    console = locked.output()
    secrets = [s.encode() for s in (PASSWORD, typed)]
    secrets += [urllib.parse.quote_plus(s).encode() for s in (PASSWORD, typed)]
    written = [(str(p), p.read_bytes())
               for folder in (locked.exe_dir, locked.temp_dir)
               for p in folder.rglob("*") if p.is_file()]
    written.append(("console", console.encode()))
    assert any(name.endswith("log.txt") for name, _ in written)
    for name, data in written:
        for secret in secrets:
            assert secret not in data, name


def test_large_upload_without_cookie_is_refused_before_its_body(locked):
    boundary = "----ferrova-test-boundary"
    size = 100 * 1024 * 1024
    head = (f"POST /docs/ HTTP/1.1\r\nHost: 127.0.0.1:{locked.port}\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
            f"Content-Length: {size}\r\n\r\n").encode()
    part = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode()
    with socket.create_connection(("127.0.0.1", locked.port), timeout=2.0) as s:
        s.sendall(head + part + b"x" * 65536)
        began = time.monotonic()
        raw = b""
        closed = False
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    closed = True
                    break
                raw += chunk
        except socket.timeout:
            pass
        elapsed = time.monotonic() - began
    assert b"\r\n\r\n" in raw, f"no answer within 2 s: {raw!r}"
    # Answered and closed without waiting for the rest of the body.
    assert closed and elapsed < 2.0, (closed, elapsed)
    assert_redirect(Answer(raw))
    time.sleep(0.5)
    assert [p for p in locked.program_temp().rglob("*") if p.is_file()] == []
    assert list((locked.root / "docs").iterdir()) == [locked.root / "docs" / "a.txt"]


def test_multipart_login_post_stages_nothing_and_counts_as_failed(locked):
    # What a browser sends when it follows the redirect of an upload: the
    # same multipart POST, now at the login route, without a cookie.
    boundary = "----ferrova-login-upload"
    part = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n"
            ).encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    piece = b"x" * (1 << 20)
    pieces = 16
    head = (f"POST /Authorization HTTP/1.1\r\nHost: 127.0.0.1:{locked.port}\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
            f"Content-Length: {len(part) + pieces * len(piece) + len(tail)}\r\n"
            "Connection: close\r\n\r\n").encode()
    staged = []
    with socket.create_connection(("127.0.0.1", locked.port), timeout=10.0) as s:
        s.sendall(head + part)
        for _ in range(pieces):
            s.sendall(piece)
            staged += [p for p in locked.program_temp().rglob("*") if p.is_file()]
        time.sleep(0.3)
        staged += [p for p in locked.program_temp().rglob("*") if p.is_file()]
        s.sendall(tail)
        raw = b""
        deadline = time.monotonic() + 10.0
        while time.monotonic() < deadline:
            chunk = s.recv(65536)
            if not chunk:
                break
            raw += chunk
    assert staged == []
    answer = Answer(raw)
    assert answer.status == 200
    lines = answer.page_lines()
    assert len(lines) == 67 and lines[64] == ERROR_LINE
    assert answer.set_cookies == []
    assert locked.wait_for_log(FAILURE_LOG).endswith(FAILURE_LOG)
    assert list((locked.root / "docs").iterdir()) == [locked.root / "docs" / "a.txt"]


def test_one_session_served_by_many_requests_at_once(locked):
    """A page's requests come in parallel with the same cookie: every one
    reads and renews the session record while the others do too, and every
    one is admitted."""
    cookie = log_in(locked)
    statuses = []
    lock = threading.Lock()

    def fetch():
        for _ in range(8):
            answer = ask(locked, "GET", "/docs/a.txt", cookie=cookie)
            with lock:
                statuses.append(answer.status)

    threads = [threading.Thread(target=fetch) for _ in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert len(statuses) == 16 * 8
    assert set(statuses) == {200}, sorted(set(statuses))


def ask_from(server, source, fields):
    """A login POST from the loopback address `source`; (answer, seconds it
    took)."""
    body = urllib.parse.urlencode(fields).encode()
    data = (f"POST /Authorization HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n"
            "Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    began = time.monotonic()
    with socket.create_connection(("127.0.0.1", server.port), timeout=20.0,
                                  source_address=(source, 0)) as s:
        s.sendall(data)
        raw = b""
        while chunk := s.recv(65536):
            raw += chunk
    return Answer(raw), time.monotonic() - began


def test_failed_logins_from_one_address_are_paced(locked):
    wrong = {"password": "guess"}
    for _ in range(5):
        answer, took = ask_from(locked, "127.0.0.1", wrong)
        assert answer.page_lines()[64] == ERROR_LINE
    fifth_answered = time.monotonic()
    results = {}

    def sixth():
        results["sixth"] = ask_from(locked, "127.0.0.1", wrong)
        results["sixth_answered"] = time.monotonic()

    waiting = threading.Thread(target=sixth)
    waiting.start()
    time.sleep(0.2)
    # While the sixth guess waits, another address gets in at once.
    right, took = ask_from(locked, "127.0.0.2", {"password": PASSWORD})
    assert right.body == REFRESH and len(right.set_cookies) == 1
    assert took < 0.8, took
    waiting.join(timeout=30)
    answer, _ = results["sixth"]
    assert results["sixth_answered"] - fifth_answered >= 1.0
    # The paced answer is the ordinary one, with its console and log lines.
    assert answer.status == 200 and answer.page_lines()[64] == ERROR_LINE
    assert answer.set_cookies == []
    cookie = right.set_cookies[0].split("=", 1)[1].split(";", 1)[0]
    failures = [line for line in locked.log_barrier(cookie)
                if line.endswith(FAILURE_LOG)]
    assert len(failures) == 6
    console = locked.output()
    assert len([line for line in console.splitlines()
                if FAILURE_CONSOLE.fullmatch(line)]) == 6, console


def test_paced_guesses_on_every_connection_leave_other_clients_served(locked):
    # Paced answers wait for seconds; guesses on many connections at once
    # must not take every thread that serves waiting connections with them.
    wrong = urllib.parse.urlencode({"password": "guess"}).encode()
    for _ in range(5):
        ask_from(locked, "127.0.0.3", {"password": "guess"})
    guesses = []
    try:
        for _ in range(min(64, os.cpu_count() or 1) + 2):
            s = socket.create_connection(("127.0.0.1", locked.port), timeout=20.0,
                                         source_address=("127.0.0.3", 0))
            guesses.append(s)
            s.sendall((f"POST /Authorization HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\n"
                       f"Content-Length: {len(wrong)}\r\n\r\n").encode() + wrong)
        time.sleep(0.3)
        for _ in range(3):
            began = time.monotonic()
            answer = ask(locked, "GET", "/")
            took = time.monotonic() - began
            assert answer.status == 307 and took < 0.8, took
    finally:
        for s in guesses:
            s.close()


@pytest.fixture
def small_temp(tmp_path):
    """A folder on a file system of its own, 2 MiB small, to fill up: a tmpfs
    mounted for the test, which needs the right to mount."""
    folder = tmp_path / "small-temp"
    folder.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(folder)],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    if done.returncode != 0:
        pytest.skip("a small file system cannot be mounted here: "
                    + done.stderr.decode(errors="replace").strip())
    yield folder
    subprocess.run(["umount", "-l", str(folder)], stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=30)


def fill_up(folder):
    with open(folder / "filler", "wb", buffering=0) as out:
        try:
            while True:
                out.write(b"\0" * 4096)
        except OSError:
            pass


def test_full_temporary_folder_still_admits_logged_in_users(start_server, small_temp):
    server = start_server(args=[f"password={PASSWORD}"], temp_dir=small_temp)
    (server.root / "a.txt").write_bytes(b"hello")
    cookie = log_in(server)
    fill_up(small_temp)
    for path in ("/", "/a.txt", "/", "/a.txt"):
        # A record is rewritten only when its last access changes, which
        # counts in seconds.
        time.sleep(1.1)
        answer = ask(server, "GET", path, cookie=cookie)
        assert answer.status == 200, (path, answer.raw[:300])
    assert ask(server, "GET", "/a.txt", cookie=cookie).body == b"hello"
    console = server.output()
    warnings = [line for line in console.splitlines() if "无法写入会话记录" in line]
    # Once a minute, not once per request.
    assert len(warnings) == 1, console
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 警告: 无法写入会话记录"
                        r"\(临时文件夹已满\?\)，已登陆的用户照常放行", warnings[0])
