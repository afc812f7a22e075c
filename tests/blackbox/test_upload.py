"""Uploads against the running program: multipart POSTs store files into the
folder of the path, never replacing anything, and log every stored file."""

import hashlib
import os
import re
import socket
import subprocess
import threading
import time
import urllib.parse

import pytest

from conftest import SEP, WINDOWS, native_path, raw_request, split_response

BOUNDARY = "----ferrovaTestBoundary7MA4YWxkTrZu0gW"
LOG_PREFIX = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} "
UPLOAD_TEXT = "IP地址为127.0.0.1的用户上传文件: "


def multipart_body(parts, boundary=BOUNDARY):
    """parts: (file name as bytes or str, content bytes) in body order."""
    out = bytearray()
    for file_name, content in parts:
        if isinstance(file_name, str):
            file_name = file_name.encode("utf-8")
        out += f"--{boundary}\r\n".encode()
        out += b'Content-Disposition: form-data; name="file"; filename="'
        out += file_name + b'"\r\n'
        out += b"Content-Type: application/octet-stream\r\n\r\n"
        out += content + b"\r\n"
    out += f"--{boundary}--\r\n".encode()
    return bytes(out)


def post_files(port, path, parts, timeout=20.0):
    """POSTs the parts to `path` (a decoded path, percent-encoded here)."""
    body = multipart_body(parts)
    target = urllib.parse.quote(path, safe="/")
    head = (
        f"POST {target} HTTP/1.1\r\n"
        f"Host: 127.0.0.1:{port}\r\n"
        f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
        f"Content-Length: {len(body)}\r\n"
        "Connection: close\r\n\r\n"
    ).encode()
    return split_response(raw_request(port, head + body, timeout=timeout))


def assert_empty_200(answer):
    status, headers, body = answer
    assert status == 200
    assert body == b""
    assert headers.get("content-length", "0") == "0"


def files_below(folder):
    """Every file below `folder` as a relative path with "/"."""
    found = set()
    for dirpath, _, names in os.walk(folder):
        for name in names:
            rel = os.path.relpath(os.path.join(dirpath, name), folder)
            found.add(rel.replace(os.sep, "/"))
    return found


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def upload_lines(server):
    return [line for line in server.log_lines() if UPLOAD_TEXT in line]


def upload_lines_before_barrier(server):
    """Every upload line logged so far, taken behind a barrier request (see
    Server.lines_before): nothing logged before it is still on its way."""
    return [line for line in server.log_barrier() if UPLOAD_TEXT in line]


def wait_for_upload_lines(server, count, timeout=6.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = upload_lines(server)
        if len(lines) >= count:
            return lines
        time.sleep(0.1)
    return upload_lines(server)


def test_same_name_three_times_keeps_first_and_numbers_the_rest(server):
    docs = server.root / "docs"
    docs.mkdir()
    contents = [b"%PDF-1.4 first", b"%PDF-1.4 second", b"%PDF-1.4 third"]
    for content in contents:
        assert_empty_200(post_files(server.port, "/docs", [("报告.pdf", content)]))

    names = ["报告.pdf", "报告(1).pdf", "报告(2).pdf"]
    assert files_below(server.root) == {f"docs/{n}" for n in names}
    for name, content in zip(names, contents):
        assert sha256_of(docs / name) == hashlib.sha256(content).hexdigest()

    lines = wait_for_upload_lines(server, 3)
    expected = [UPLOAD_TEXT + native_path(docs / n) for n in names]
    assert len(lines) == 3
    for line, text in zip(lines, expected):
        assert re.fullmatch(LOG_PREFIX + re.escape(text), line), line


@pytest.mark.parametrize(
    "path, file_name, stored",
    [
        ("/", "photos/2023/a.jpg", "photos/2023/a.jpg"),
        ("/", "photos\\2024\\b.jpg", "photos/2024/b.jpg"),
        ("/new/deeper", "c.txt", "new/deeper/c.txt"),
        ("/新建/2024/", "报告.pdf", "新建/2024/报告.pdf"),
        ("/x", "./y//z.txt", "x/y/z.txt"),
    ],
)
def test_folders_are_created(server, path, file_name, stored):
    content = b"bytes of " + file_name.encode()
    assert_empty_200(post_files(server.port, path, [(file_name, content)]))
    assert files_below(server.root) == {stored}
    assert (server.root / stored).read_bytes() == content
    server.wait_for_log(UPLOAD_TEXT + native_path(server.root / stored))


@pytest.mark.skipif(WINDOWS, reason='"?" is no Windows file name character')
@pytest.mark.parametrize(
    "file_name, stored",
    [
        (b"\xed\xa0\x80.txt", "?.txt"),  # an encoded surrogate
        (b"\xc0\xafa.txt", "?a.txt"),  # an overlong "/", which must not split
        (b"\xf4\x90\x80\x80", "?"),  # above U+10FFFF
        (b"\xe6\x8a.pdf", "?.pdf"),  # cut short
    ],
)
def test_each_malformed_sequence_of_a_name_becomes_one_question_mark(
    server, file_name, stored
):
    assert_empty_200(post_files(server.port, "/", [(file_name, b"x")]))
    assert files_below(server.root) == {stored}
    server.wait_for_log(UPLOAD_TEXT + native_path(server.root / stored))


def test_refused_names_are_skipped_and_the_others_stored(server):
    parts = [
        ("../escape.txt", b"no"),
        ("good1.txt", b"one"),
        ("c:x", b"no"),
        ("///", b"no"),
        ("./.", b"no"),
        ("a/../b.txt", b"no"),
        (b"nul\x00.txt", b"no"),
        ("good2.txt", b"two"),
    ]
    assert_empty_200(post_files(server.port, "/inbox", parts))
    assert files_below(server.root) == {"inbox/good1.txt", "inbox/good2.txt"}
    assert (server.root / "inbox" / "good1.txt").read_bytes() == b"one"
    assert (server.root / "inbox" / "good2.txt").read_bytes() == b"two"
    assert not (server.root.parent / "escape.txt").exists()
    lines = upload_lines_before_barrier(server)
    assert [line.split(UPLOAD_TEXT, 1)[1] for line in lines] == [
        native_path(server.root / "inbox" / "good1.txt"),
        native_path(server.root / "inbox" / "good2.txt"),
    ]


def test_empty_parts_store_and_log_nothing(server):
    parts = [("empty.txt", b""), ("crlf.txt", b"\r\n"), ("one.txt", b"1")]
    assert_empty_200(post_files(server.port, "/", parts))
    assert files_below(server.root) == {"one.txt"}
    server.wait_for_log(UPLOAD_TEXT + native_path(server.root / "one.txt"))
    assert len(upload_lines(server)) == 1


def assert_error_page(answer, status):
    """The server's own error page, as for any failure of a handler."""
    got, headers, body = answer
    assert got == status, answer
    assert headers.get("content-type") == "text/html"
    assert f"<h1>{status} ".encode() in body, body


def failure_lines(server):
    """The console's failed-upload lines (after stop)."""
    console = server.output().splitlines()
    return [line for line in console if re.search(r" \(#\d+\)$", line)]


def test_post_to_an_existing_file_stores_nothing_and_answers_500(server):
    """A failed store is no success for the browser: it gets the error page.
    Nothing was stored, so nothing is logged; the console still says why."""
    (server.root / "file.txt").write_bytes(b"keep me")
    parts = [("a.txt", b"new"), ("b.txt", b"skipped")]
    assert_error_page(post_files(server.port, "/file.txt", parts), 500)
    assert files_below(server.root) == {"file.txt"}
    assert (server.root / "file.txt").read_bytes() == b"keep me"
    assert upload_lines_before_barrier(server) == []
    failures = failure_lines(server)
    assert len(failures) == 1 and "a.txt" in failures[0], failures


@pytest.mark.parametrize("name, stored", [
    ("taken", "taken(1)"),
    ("report.pdf", "report(1).pdf"),
])
def test_folder_at_the_chosen_path_takes_the_name(server, name, stored):
    """A folder of the name (any uploader can make one by uploading
    "report.pdf/x") is a taken name, not a failure for every later upload."""
    parts = [(f"{name}/inside.txt", b"inside"), (name, b"upload"),
             ("after.txt", b"after")]
    assert_empty_200(post_files(server.port, "/", parts))
    assert files_below(server.root) == {f"{name}/inside.txt", stored,
                                        "after.txt"}
    assert (server.root / stored).read_bytes() == b"upload"
    server.wait_for_log(UPLOAD_TEXT + native_path(server.root / "after.txt"))
    assert [line.split(UPLOAD_TEXT, 1)[1] for line in upload_lines(server)] == [
        native_path(server.root / name / "inside.txt"),
        native_path(server.root / stored),
        native_path(server.root / "after.txt"),
    ]
    assert failure_lines(server) == []


def test_thousands_of_parts_of_one_name_are_all_stored(server):
    """Each part gets the next number; the request does not try every taken
    one again for each part (that took 20 s for 3,000 parts)."""
    count = 3000
    parts = [("same.txt", f"{i}".encode()) for i in range(count)]
    assert_empty_200(post_files(server.port, "/many", parts, timeout=120))
    names = ["same.txt"] + [f"same({n}).txt" for n in range(1, count)]
    assert files_below(server.root) == {f"many/{n}" for n in names}
    for i in (0, 1, count // 2, count - 1):
        assert (server.root / "many" / names[i]).read_bytes() == f"{i}".encode()
    assert len(wait_for_upload_lines(server, count, timeout=15)) == count


@pytest.mark.skipif(not WINDOWS, reason="POSIX programs get the system's "
                    "texts in the locale's own encoding, UTF-8 here")
def test_failure_line_carries_the_system_text_of_a_chinese_system(
        start_server, tmp_path, own_wine_prefix):
    """A Chinese Windows gives its failure texts in Chinese, through its
    narrow calls in the GBK code page and ending in a line break; the console
    line carries the text as UTF-8, on the line of the failure."""
    root = tmp_path / "share"
    root.mkdir()
    (root / "file.txt").write_bytes(b"keep me")
    server = start_server(root=root, env=dict(
        LC_ALL="zh_CN.UTF-8", LANG="zh_CN.UTF-8", **own_wine_prefix))
    assert_error_page(post_files(server.port, "/file.txt", [("a.txt", b"new")]),
                      500)
    console = server.output().splitlines()
    failures = [line for line in console if "a.txt: " in line]
    assert len(failures) == 1, console
    text = re.fullmatch(r".*a\.txt: (.+) \(#\d+\)", failures[0])
    assert text, failures
    assert "\ufffd" not in text.group(1) and "%0D" not in text.group(1), failures
    assert re.search(r"[\u4e00-\u9fff]", text.group(1)), failures


def test_temporary_folder_with_a_chinese_name(start_server, tmp_path):
    """A user's TEMP lies below the user's folder, whose name is often
    Chinese; uploads are staged there all the same."""
    temp = tmp_path / "用户 张三" / "Temp"
    temp.mkdir(parents=True)
    server = start_server(temp_dir=temp)
    assert_empty_200(post_files(server.port, "/", [("报告.txt", b"staged")]))
    server.wait_for_log(UPLOAD_TEXT + native_path(server.root / "报告.txt"))
    assert (server.root / "报告.txt").read_bytes() == b"staged"


def test_names_differing_in_letter_case_follow_the_file_system(server):
    """Windows names ignore letter case, so A.TXT next to a.txt is taken;
    POSIX names keep it, so A.TXT is a name of its own."""
    inbox = server.root / "inbox"
    inbox.mkdir()
    (inbox / "a.txt").write_bytes(b"lower")
    assert_empty_200(post_files(server.port, "/inbox", [("A.TXT", b"upper")]))
    stored = "A(1).TXT" if WINDOWS else "A.TXT"
    assert files_below(inbox) == {"a.txt", stored}
    assert (inbox / "a.txt").read_bytes() == b"lower"
    assert (inbox / stored).read_bytes() == b"upper"
    server.wait_for_log(UPLOAD_TEXT + native_path(inbox / stored))


@pytest.mark.skipif(not WINDOWS, reason="these are ordinary names on POSIX")
def test_names_windows_trims_or_takes_for_devices_are_refused(server):
    outside = server.root.parent
    parts = [
        (".../escape.txt", b"no"),
        (".. /escape.txt", b"no"),
        ("... ", b"no"),
        ("notes.", b"no"),
        ("nul", b"no"),
        ("CON.txt", b"no"),
        ("sub/aux/x.txt", b"no"),
        ("COM1", b"no"),
        ("good.txt", b"kept"),
    ]
    assert_empty_200(post_files(server.port, "/inbox", parts))
    assert files_below(server.root) == {"inbox/good.txt"}
    assert not (outside / "escape.txt").exists()
    assert not (outside / "inbox" / "escape.txt").exists()
    assert [line.split(UPLOAD_TEXT, 1)[1]
            for line in upload_lines_before_barrier(server)] == [
        native_path(server.root / "inbox" / "good.txt")]


def test_simultaneous_uploads_of_one_name_each_get_their_own_file(server):
    count = 20
    contents = [f"upload number {i}".encode() * 50 for i in range(count)]
    answers = [None] * count
    start = threading.Barrier(count)

    def upload(i):
        start.wait(timeout=10)
        answers[i] = post_files(server.port, "/same", [("same.txt", contents[i])])

    threads = [threading.Thread(target=upload, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=30)
    for answer in answers:
        assert_empty_200(answer)

    expected = {"same/same.txt"} | {f"same/same({n}).txt" for n in range(1, count)}
    assert files_below(server.root) == expected
    stored = sorted((server.root / name).read_bytes() for name in expected)
    assert stored == sorted(contents)
    lines = wait_for_upload_lines(server, count)
    assert len({line.split(UPLOAD_TEXT, 1)[1] for line in lines}) == count


def write_test_file(path, size):
    """`size` bytes, every MiB different, written quickly."""
    block = os.urandom(1 << 20)
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        written = 0
        index = 0
        while written < size:
            chunk = index.to_bytes(8, "little") + block[8:]
            chunk = chunk[: size - written]
            f.write(chunk)
            digest.update(chunk)
            written += len(chunk)
            index += 1
    return digest.hexdigest()


def test_one_gib_upload_arrives_intact(server, tmp_path):
    source = tmp_path / "big.bin"
    size = 1 << 30
    digest = write_test_file(source, size)
    run = subprocess.run(
        [
            "curl", "-sS", "-v", "--max-time", "240",
            "-H", "Expect: 100-continue",
            "-F", f"file=@{source};filename=big.bin",
            "-o", str(tmp_path / "answer"), "-w", "%{http_code}",
            f"{server.url}/big",
        ],
        capture_output=True,
        timeout=300,
    )
    assert run.returncode == 0, run.stderr.decode(errors="replace")[-2000:]
    assert run.stdout == b"200"
    assert b"HTTP/1.1 100 Continue" in run.stderr
    stored = server.root / "big" / "big.bin"
    assert stored.stat().st_size == size
    assert sha256_of(stored) == digest
    source.unlink()


def test_aborted_upload_leaves_nothing_behind(server):
    body_start = multipart_body([("partial.bin", os.urandom(1 << 20))])[:-200]
    head = (
        "POST /aborted HTTP/1.1\r\n"
        f"Host: 127.0.0.1:{server.port}\r\n"
        f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
        f"Content-Length: {len(body_start) + (64 << 20)}\r\n\r\n"
    ).encode()
    staging = server.program_temp()
    assert staging is not None
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(head + body_start)
        # Break off only once the server has begun to stage the part.
        deadline = time.monotonic() + 5
        while not files_below(staging) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert files_below(staging), "nothing was staged"
    # The program is still there and answers.
    status, _, _ = split_response(
        raw_request(server.port, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    )
    assert status == 200

    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if not files_below(staging):
            break
        time.sleep(0.1)
    assert files_below(staging) == set()
    assert files_below(server.root) == set()
    assert upload_lines_before_barrier(server) == []


@pytest.fixture
def small_tmpfs(tmp_path):
    """Factory: a fresh tmpfs of `size` bytes mounted below tmp_path, or the
    test is skipped with the reason when none can be mounted here. Unmounted
    at the end."""
    mounted = []

    def mount(name, size):
        if WINDOWS:
            pytest.skip("the Wine run shares no mount of its own")
        point = tmp_path / name
        point.mkdir()
        try:
            run = subprocess.run(
                ["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755",
                 "tmpfs", str(point)],
                capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as error:
            pytest.skip(f"cannot mount a tmpfs: {error}")
        if run.returncode != 0:
            pytest.skip("cannot mount a tmpfs: "
                        + run.stderr.decode(errors="replace").strip())
        mounted.append(point)
        return point

    yield mount
    for point in reversed(mounted):
        subprocess.run(["umount", "-l", str(point)], capture_output=True,
                       timeout=30, check=False)


def test_full_temporary_folder_answers_507_and_keeps_nothing(
        start_server, small_tmpfs):
    temp = small_tmpfs("temp", 1 << 20)
    server = start_server(temp_dir=temp)
    parts = [("small.txt", b"fits"), ("big.bin", os.urandom(2 << 20))]
    assert_error_page(post_files(server.port, "/in", parts, timeout=30), 507)
    # Nothing of the request is handled: no file, no log line, no staged
    # file left behind to fill the folder for everyone else.
    assert files_below(server.root) == set()
    assert files_below(server.program_temp()) == set()
    # The space came back, so the next upload works.
    assert_empty_200(post_files(server.port, "/in", [("next.txt", b"next")]))
    assert (server.root / "in" / "next.txt").read_bytes() == b"next"
    server.wait_for_log(UPLOAD_TEXT + native_path(server.root / "in" / "next.txt"))
    assert len(upload_lines(server)) == 1


def test_share_without_space_answers_507_and_keeps_the_files_before(
        start_server, small_tmpfs):
    share = small_tmpfs("share", 1 << 20)
    server = start_server(root=share)
    parts = [("first.txt", b"stored"), ("big.bin", os.urandom(2 << 20)),
             ("after.txt", b"never handled")]
    assert_error_page(post_files(server.port, "/", parts, timeout=30), 507)
    # The file before the failing one stays; the failing one leaves no
    # truncated copy under its name; the one after it is not handled.
    assert files_below(share) == {"first.txt"}
    assert (share / "first.txt").read_bytes() == b"stored"
    assert files_below(server.program_temp()) == set()
    assert len(upload_lines_before_barrier(server)) == 1
    failures = failure_lines(server)
    assert len(failures) == 1 and "big.bin" in failures[0], failures


def test_linked_and_copied_uploads_give_the_same_file(
        start_server, small_tmpfs, tmp_path):
    """Staged on the share's file system the upload is linked into place,
    staged on another it is copied; the user cannot tell them apart."""
    same_temp = tmp_path / "same-temp"
    other_temp = small_tmpfs("other-temp", 64 << 20)
    content = os.urandom(3 << 20) + b"end"
    stored = {}
    for kind, temp in (("linked", same_temp), ("copied", other_temp)):
        root = tmp_path / f"share-{kind}"
        root.mkdir()
        server = start_server(root=root, temp_dir=temp)
        assert_empty_200(post_files(server.port, "/docs", [("报告.bin", content)]))
        path = root / "docs" / "报告.bin"
        line = server.wait_for_log(UPLOAD_TEXT + native_path(path))
        assert files_below(root) == {"docs/报告.bin"}
        assert files_below(server.program_temp()) == set()
        info = path.stat()
        stored[kind] = (path.read_bytes(), oct(info.st_mode), info.st_nlink,
                        line.split(" ", 2)[2].replace(str(root), "ROOT"))
        server.close()
    assert stored["linked"] == stored["copied"]
    assert stored["linked"][0] == content
    # What any file created in the share gets (the umask applied).
    probe = tmp_path / "share-linked" / "probe"
    probe.write_bytes(b"")
    assert stored["linked"][1] == oct(probe.stat().st_mode)
