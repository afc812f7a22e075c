"""The default route against the running program: the built-in folder icon,
the 404 page and its warning line, traversal attempts, and which requests
find something."""

import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from conftest import (SEP, WINDOWS, make_awkward_tree, native_path, raw_request,
                      split_response)

ICON = Path(__file__).resolve().parents[2] / "src" / "resources" / "folder.png"
NOT_FOUND_BODY = (
    b"<html><head><title>404 Not Found</title></head><body><h1>404 Not Found"
    b"</h1></body></html>\r\n"
)
WARNING = "警告：IP地址为127.0.0.1的用户尝试获取不存在的文件或目录(可疑行为): "
SECRET = b"outside-the-share-7f3a"


def get(port, target, method="GET", extra=b""):
    request = (
        method.encode() + b" " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        b"Connection: close\r\n" + extra + b"\r\n"
    )
    return raw_request(port, request)


def shown(root, request_path):
    """The mapped path as log lines show it."""
    return native_path(root) + request_path.replace("/", SEP)


@pytest.fixture
def share(tmp_path):
    root = make_awkward_tree(tmp_path / "share")
    (root / "images").mkdir()
    (root / "images" / "folder.png").write_bytes(b"not the icon")
    (tmp_path / "secret.txt").write_bytes(SECRET)
    (tmp_path / "x").write_bytes(SECRET)
    return root


def test_folder_icon_is_built_in_even_when_the_share_has_one(start_server, share):
    server = start_server(root=share)
    icon = ICON.read_bytes()
    status, headers, body = split_response(get(server.port, b"/images/folder.png"))
    assert status == 200
    assert headers["content-type"] == "image/png"
    assert headers["content-length"] == str(len(icon))
    assert body == icon
    # Any other spelling is a path under the share, which finds the share's
    # file where names ignore letter case.
    status, _, body = split_response(get(server.port, b"/Images/folder.png"))
    if WINDOWS:
        assert (status, body) == (200, b"not the icon")
    else:
        assert status == 404
        assert body == NOT_FOUND_BODY


def test_not_found_page_and_warning_line(start_server, share):
    server = start_server(root=share)
    status, headers, body = split_response(get(server.port, b"/missing.txt"))
    assert status == 404
    assert headers["content-type"].startswith("text/html")
    assert headers["content-length"] == str(len(NOT_FOUND_BODY))
    assert body == NOT_FOUND_BODY
    line = server.wait_for_log(WARNING)
    assert line.endswith(WARNING + shown(share, "/missing.txt"))


def test_control_characters_cannot_forge_a_log_line(start_server, share):
    server = start_server(root=share)
    status, _, _ = split_response(
        get(server.port, b"/a%0D%0A2024-01-01%2000:00:00%20forged")
    )
    assert status == 404  # ":" refuses it; the warning still names it
    line = server.wait_for_log(WARNING)
    assert line.endswith(shown(share, "/a%0D%0A2024-01-01 00:00:00 forged"))
    assert not any(l.startswith("2024-01-01 00:00:00 forged") for l in server.log_lines())


@pytest.mark.parametrize(
    "target",
    [
        b"/../secret.txt",
        b"/%2E%2E/secret.txt",
        b"/%2e%2e%2fsecret.txt",
        b"/..%2Fsecret.txt",
        b"/docs/%2E%2E/%2E%2E/secret.txt",
        b"/docs/..%5C..%5Csecret.txt",
        b"/docs/%2E%2E%5C%2E%2E%5Cx",
        b"/C:/x",
        b"/C%3A/x",
        b"/secret.txt%00",
        b"/..",
        b"../secret.txt",
        b"..",
        b"http://127.0.0.1/../secret.txt",
        b"http://127.0.0.1/%2E%2E/secret.txt",
    ],
)
def test_traversal_reads_nothing_outside_the_share(start_server, share, target):
    server = start_server(root=share)
    for method in ("GET", "HEAD", "POST"):
        raw = get(server.port, target, method, b"Content-Length: 0\r\n")
        status, _, body = split_response(raw)
        assert SECRET not in raw, (method, target)
        # An absolute-form target may be refused by the server itself.
        allowed = (404, 400) if target.startswith(b"http") else (404,)
        assert status in allowed, (method, target)
        if method == "GET" and status == 404:
            assert body == NOT_FOUND_BODY
    assert (share.parent / "secret.txt").read_bytes() == SECRET


@pytest.mark.skipif(not WINDOWS, reason="these are ordinary names on POSIX")
@pytest.mark.parametrize(
    "target",
    [
        b"/.../secret.txt",
        b"/docs/.../.../secret.txt",
        b"/...%5Csecret.txt",
        b"/..%20/secret.txt",
        b"/.%20./secret.txt",
        b"/docs/a%20b.txt.",
        b"/nul",
        b"/CON",
        b"/con.txt",
        b"/docs/AUX/x",
        b"/COM1",
        b"/conin%24",
        b"/SEARCH/...?q=secret",
    ],
)
def test_names_windows_trims_or_takes_for_devices_are_refused(
        start_server, share, target):
    beside = set(share.parent.iterdir())
    server = start_server(root=share)
    for method in ("GET", "POST"):
        raw = get(server.port, target, method, b"Content-Length: 0\r\n")
        status, _, body = split_response(raw)
        assert SECRET not in raw, (method, target)
        assert (status, body) == (404, NOT_FOUND_BODY), (method, target)
    server.wait_for_log(WARNING)
    # Nothing written beside the share, nothing changed there.
    assert set(share.parent.iterdir()) - beside == {server.exe_dir, server.temp_dir}
    assert (share.parent / "secret.txt").read_bytes() == SECRET


@pytest.mark.parametrize(
    "target",
    [
        b"/%C0%AE%C0%AE/secret.txt",
        b"/%C0%AE%C0%AE%C0%AF%C0%AE%C0%AE%C0%AFsecret.txt",
        b"/%E0%80%AE%E0%80%AE/secret.txt",
    ],
)
def test_overlong_dots_are_no_dots(start_server, share, target):
    """Overlong forms of "." and "/" decode to "?", which names nothing."""
    server = start_server(root=share)
    raw = get(server.port, target)
    status, _, body = split_response(raw)
    assert SECRET not in raw
    assert status == 404
    assert body == NOT_FOUND_BODY
    server.wait_for_log(WARNING + shown(share, "/??"))


def test_refused_path_logs_what_it_would_have_mapped_to(start_server, share):
    server = start_server(root=share)
    for target in (b"/../secret.txt", b"../secret.txt", b"/docs/..%5Cx"):
        status, _, _ = split_response(get(server.port, target))
        assert status == 404
    server.wait_for_log(WARNING + shown(share, "/../secret.txt"))
    line = server.wait_for_log(WARNING + shown(share, "/docs/"))
    assert line.endswith(shown(share, "/docs/") + "..\\x")


@pytest.mark.parametrize(
    "target, status",
    [
        (b"/", 200),
        (b"/docs", 200),
        (b"/docs/", 200),
        (b"/docs?x=1", 200),
        (b"/docs%3Fx=1", 404),  # an escaped "?" belongs to the name
        (b"/docs/a%20b.txt", 200),
        (b"/docs/a+b.txt", 200),  # "+" is a blank
        (b"/plus%2Bsign.txt", 200),
        (b"/plus+sign.txt", 404),
        (b"/per%25cent.txt", 200),
        (b"/per%%cent.txt", 200),
        (b"/hash%23name.txt", 200),
        (b"/%E6%8A%A5%E5%91%8A.pdf", 200),
        (b"/emoji%F0%9F%98%80.txt", 200),
        (b"/%FF", 404),
        (b"/docs/a%20b.txt/", 404),
        (b"/.hidden/secret.txt", 200),
    ],
)
def test_folders_and_files_are_found(start_server, share, target, status):
    server = start_server(root=share)
    got, _, body = split_response(get(server.port, target))
    assert got == status, target
    if status == 404:
        assert body == NOT_FOUND_BODY


def test_posts_answer_empty(start_server, share):
    server = start_server(root=share)
    boundary = b"ferrova-test-boundary"
    multipart = (
        b"--" + boundary + b"\r\n"
        b'Content-Disposition: form-data; name="file"; filename="up.txt"\r\n'
        b"Content-Type: text/plain\r\n\r\n"
        b"uploaded\r\n"
        b"--" + boundary + b"--\r\n"
    )
    bodies = [
        (b"Content-Length: 0\r\n", b""),
        (
            b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
            b"Content-Length: " + str(len(multipart)).encode() + b"\r\n",
            multipart,
        ),
    ]
    for target in (b"/", b"/docs", b"/does/not/exist"):
        for headers, payload in bodies:
            raw = raw_request(
                server.port,
                b"POST " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                b"Connection: close\r\n" + headers + b"\r\n" + payload,
            )
            status, response_headers, body = split_response(raw)
            assert status == 200, target
            assert body == b"", target
            assert response_headers.get("content-length") == "0", target
    # Only "POST" is an upload; any other word is looked up. (The uploads
    # above may have created /does/not/exist, so ask for a path never posted.)
    status, _, _ = split_response(get(server.port, b"/never/posted", "post"))
    assert status == 404


def test_requests_at_once_for_one_folder_each_get_the_whole_page(start_server, share):
    for i in range(300):
        (share / "docs" / f"file{i:03}.txt").write_bytes(b"x")
    server = start_server(root=share)
    clients = 8
    together = threading.Barrier(clients, timeout=10)

    def fetch(_):
        together.wait()
        return split_response(get(server.port, b"/docs"))

    with ThreadPoolExecutor(clients) as pool:
        answers = list(pool.map(fetch, range(clients)))
    assert [status for status, _, _ in answers] == [200] * clients
    for _, headers, body in answers:
        assert len(body) == int(headers["content-length"])
        assert body == answers[0][2]
    assert b"file000.txt" in answers[0][2] and b"file299.txt" in answers[0][2]
