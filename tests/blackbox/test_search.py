"""File-name search against the running server: result rows, folders on the
search path, refused paths, link loops and the log line."""

import calendar
import os
import resource
import time
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import quote

import pytest

from conftest import (SEP, WINDOWS, http_get, listing_time, make_awkward_tree,
                      native_path, raw_request, split_response)

NO_MATCH = "<tr><td>找不到匹配的文件。</td></tr>"
NOT_FOUND_PAGE = (
    b"<html><head><title>404 Not Found</title></head>"
    b"<body><h1>404 Not Found</h1></body></html>\r\n"
)
# 2024-03-01 09:05:03 UTC; the server runs with TZ=UTC under the C locale.
MTIME = calendar.timegm((2024, 3, 1, 9, 5, 3))
MTIME_TEXT = listing_time(2024, 3, 1, 9, 5, 3)
SERVER_ENV = {"TZ": "UTC", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}


# A name whose extension needs escaping; Windows names hold no "<", ">" or
# double quote, so there only the "&" shows it.
MARKUP_NAME, MARKUP_ESCAPED, MARKUP_LABEL = (
    ("mark.x&y", "mark.x&amp;y", "x&amp;y") if WINDOWS else
    ('mark.<i a="1">', "mark.&lt;i a=&quot;1&quot;&gt;", "&lt;i a=&quot;1&quot;&gt;"))


def get(server, target, timeout=10.0):
    return http_get(server.port, target, timeout=timeout)


def rows(body):
    """The table rows of a page, each a line of its own."""
    assert body.endswith(b"\r\n")
    return [
        line.decode("utf-8")
        for line in body.split(b"\r\n")
        if line.startswith(b"<tr><td>")
    ]


def search(server, target, timeout=10.0):
    status, headers, body = get(server, target, timeout)
    assert status == 200, (target, body[:300])
    assert headers["content-type"] == "text/html"
    return rows(body)


def file_row(link, name, label, size):
    return (
        f'<tr><td><a href="{link}" target="_blank">{name}</a></td>'
        f"<td>{MTIME_TEXT}</td><td>{label}</td>"
        f'<td style="text-align: center;">{size} MB</td></tr>'
    )


def write(path, size=0):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"x" * size)
    os.utime(path, (MTIME, MTIME))


def links(found):
    """The link of each row; a row without one (the no-match row) as is."""
    return [
        row.split('href="', 1)[1].split('"', 1)[0] if 'href="' in row else row
        for row in found
    ]


@pytest.fixture
def share(tmp_path):
    root = make_awkward_tree(tmp_path / "share")
    for path in root.rglob("*"):
        os.utime(path, (MTIME, MTIME))
    write(root / "docs" / "2024" / "Report-x.txt", 1310720)
    write(root / ".hidden" / ".deeper" / "Report-deep.md", 786432)
    write(root / "report" / "notes.txt")
    write(root / "report" / "annual-report.pdf", 1048576)
    write(root / "README.md")
    write(root / "docs" / "readme.txt")
    write(root / "DEF-abc.txt")
    write(root / "abc.txt")
    write(root / "Café.txt")
    write(root / "文件" / "cn-note.txt", 3)
    write(root / MARKUP_NAME)
    return root


@pytest.fixture
def running(start_server, share):
    return start_server(root=share, env=SERVER_ENV)


def test_rows_from_nested_and_hidden_folders(running):
    found = search(running, "/SEARCH?q=report")
    assert sorted(found) == sorted(
        [
            file_row("/docs/2024/Report-x.txt", "Report-x.txt", "text/plain", "1.2"),
            file_row("/.hidden/.deeper/Report-deep.md", "Report-deep.md", "md", "0.8"),
            file_row("/report/annual-report.pdf", "annual-report.pdf", "PDF", "1"),
        ]
    )
    # The folder "report" matches but is no result; its notes.txt does not.
    assert not any("notes.txt" in row for row in found)


def test_awkward_names_are_escaped_and_encoded(running):
    markup_row = file_row("/" + MARKUP_ESCAPED, MARKUP_ESCAPED, MARKUP_LABEL, "0.1")
    found = search(running, "/SEARCH?q=" + quote("&", safe=""))
    assert sorted(found) == sorted(
        [file_row("/docs/Tom &amp; Jerry.mp4", "Tom &amp; Jerry.mp4", "video/mp4", "0.1")]
        + ([markup_row] if "&" in MARKUP_NAME else []))
    # The type label is the extension as it stands, so it is escaped too.
    found = search(running, "/SEARCH?q=mark.")
    assert found == [markup_row]
    cases = {
        "hash": ("/hash%23name.txt", "hash#name.txt"),
        "per": ("/per%25cent.txt", "per%cent.txt"),
        "plus": ("/plus%2Bsign.txt", "plus+sign.txt"),
        "b.txt": ("/docs/a b.txt", "a b.txt"),
        quote("报告"): ("/报告.pdf", "报告.pdf"),
        quote("😀"): ("/emoji😀.txt", "emoji😀.txt"),
        "secret": ("/.hidden/secret.txt", ".hidden/secret.txt"),
    }
    for q, (link, rel) in cases.items():
        found = search(running, "/SEARCH?q=" + q)
        assert links(found) == [link], q
        name = rel.rsplit("/", 1)[-1]
        assert f'target="_blank">{name}</a>' in found[0], q


def test_result_links_open_the_file(running, share):
    cases = {
        "hash": "hash#name.txt",
        "per": "per%cent.txt",
        "plus": "plus+sign.txt",
        "b.txt": "docs/a b.txt",
        "Report-x": "docs/2024/Report-x.txt",
        "cn-note": "文件/cn-note.txt",
    }
    for q, rel in cases.items():
        (link,) = links(search(running, "/SEARCH?q=" + quote(q, safe="")))
        # What a browser sends for the link: blanks and non-ASCII encoded.
        status, _, body = get(running, quote(link, safe="/%"))
        assert status == 200, link
        assert body == (share / rel).read_bytes(), link


@pytest.mark.parametrize(
    "target, expected",
    [
        ("/SEARCH?q=", []),
        ("/SEARCH?q=+++", []),
        ("/SEARCH", []),
        ("/SEARCH/docs", []),
        # A leading blank is an empty first keyword, which is never found.
        ("/SEARCH?q=+abc", []),
        ("/SEARCH?q=abc+++", ["/DEF-abc.txt", "/abc.txt"]),
        ("/SEARCH?q=abc+++def", ["/DEF-abc.txt"]),
        ("/SEARCH?q=def%20%20abc", ["/DEF-abc.txt"]),
        ("/SEARCH?q=Readme", ["/README.md", "/docs/readme.txt"]),
        ("/SEARCH?q=" + quote("café"), ["/Café.txt"]),
        ("/SEARCH?q=" + quote("CAFÉ"), []),
        ("/SEARCH?q=cafe", []),
        # Only the first "?q=" counts; the rest is part of the query.
        ("/SEARCH?x=1&q=abc", []),
        ("/SEARCH?q=abc?q=def", []),
    ],
)
def test_query_forms(running, target, expected):
    found = search(running, target)
    if expected:
        assert sorted(links(found)) == sorted(expected)
    else:
        assert found == [NO_MATCH]


def test_search_folder_from_the_path(running, share):
    whole = search(running, "/SEARCH?q=txt")
    assert sorted(search(running, "/SEARCH/?q=txt")) == sorted(whole)
    assert "/.hidden/secret.txt" in links(whole)
    root = native_path(share)
    running.wait_for_log(f'的用户搜索 "txt" 于文件夹: {root}{SEP}')

    below = search(running, "/SEARCH/docs?q=txt")
    assert sorted(links(below)) == ["/docs/2024/Report-x.txt", "/docs/a b.txt", "/docs/readme.txt"]
    running.wait_for_log(f'于文件夹: {root}{SEP}docs{SEP}')
    assert sorted(search(running, "/SEARCH/docs/?q=txt")) == sorted(below)

    assert links(search(running, "/SEARCH/docs/2024?q=report")) == ["/docs/2024/Report-x.txt"]
    # The folder as the page's form sends it, percent-encoded.
    assert links(search(running, "/SEARCH/" + quote("文件") + "?q=note")) == ["/文件/cn-note.txt"]
    running.wait_for_log(f'的用户搜索 "note" 于文件夹: {root}{SEP}文件{SEP}')

    assert search(running, "/SEARCH/gone?q=txt") == [NO_MATCH]
    running.wait_for_log(f'的用户搜索 "txt" 于文件夹: {root}{SEP}gone{SEP}')


def test_refused_rests_get_the_404_answer(start_server, tmp_path):
    share = tmp_path / "share"
    write(share / "inside.txt")
    write(tmp_path / "outside-secret.txt")
    (share / "SEARCHING").mkdir()
    server = start_server(root=share, env=SERVER_ENV)
    root = native_path(share)
    cases = {
        "/SEARCHING?q=secret": "ING",
        "/SEARCH/%2E%2E?q=secret": f"{SEP}..",
        "/SEARCH/docs/%2E%2E/%2E%2E?q=secret": f"{SEP}docs{SEP}..{SEP}..",
        "/SEARCH%2F..?q=secret": f"{SEP}..",
        "/SEARCH/x%3A?q=secret": f"{SEP}x:",
    }
    for target, rest in cases.items():
        status, headers, body = get(server, target)
        assert status == 404, target
        assert headers["content-type"] == "text/html"
        assert body == NOT_FOUND_PAGE, target
        server.wait_for_log(
            "警告：IP地址为127.0.0.1的用户尝试获取不存在的文件或目录(可疑行为): "
            + root + rest
        )
    # Refused searches walk nothing and log no search.
    assert not any("的用户搜索" in line for line in server.log_lines())


def test_link_loops_end(start_server, tmp_path):
    share = tmp_path / "share"
    write(share / "a" / "hit-a.txt")
    write(share / "a" / "b" / "hit-b.txt")
    os.symlink(share, share / "a" / "b" / "to-top")
    os.symlink(share / "a", share / "a" / "b" / "to-a")
    os.symlink(share / "a" / "b", share / "to-b")
    server = start_server(root=share, env=SERVER_ENV)
    started = time.monotonic()
    found = search(server, "/SEARCH?q=hit", timeout=20.0)
    assert time.monotonic() - started < 20.0
    # to-b leads into a/b, its to-a up into a, whose b is already on the way.
    assert sorted(links(found)) == [
        "/a/b/hit-b.txt",
        "/a/hit-a.txt",
        "/to-b/hit-b.txt",
        "/to-b/to-a/hit-a.txt",
    ]


@pytest.mark.skipif(WINDOWS, reason="descriptor limits are POSIX, and a path "
                    "this deep is far beyond the Windows path length limit")
def test_deep_tree_with_few_descriptors(start_server, tmp_path):
    share = tmp_path / "share"
    share.mkdir()
    deep = share
    try:
        for _ in range(1100):
            deep = deep / "d"
            deep.mkdir()
        write(deep / "hit-bottom.txt")
        # The server inherits a descriptor limit far below the depth: a walk
        # that kept one open folder per level would lose the bottom file.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(256, hard), hard))
        try:
            server = start_server(root=share, env=SERVER_ENV)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        assert links(search(server, "/SEARCH?q=hit", timeout=20.0)) == [
            "/" + "d/" * 1100 + "hit-bottom.txt"
        ]
    finally:
        # Bottom up: the recursive removal of pytest's own clean-up would
        # exceed Python's recursion limit on this tree.
        (deep / "hit-bottom.txt").unlink(missing_ok=True)
        while deep != share:
            if deep.exists():
                deep.rmdir()
            deep = deep.parent


def test_log_line(running, share):
    root = native_path(share)
    search(running, "/SEARCH?q=abc+++def++")
    running.wait_for_log(
        f'IP地址为127.0.0.1的用户搜索 "abc def" 于文件夹: {root}{SEP}'
    )
    search(running, "/SEARCH/docs?q=+" + quote("报告"))
    running.wait_for_log(f'的用户搜索 " 报告" 于文件夹: {root}{SEP}docs{SEP}')
    # A line break in the query cannot start a forged log line.
    search(running, "/SEARCH?q=a%0D%0A2024-01-01+00:00:00+x")
    running.wait_for_log('的用户搜索 "a%0D%0A2024-01-01 00:00:00 x" 于文件夹: ')
    assert not any(line.startswith("2024-01-01 00:00:00 x") for line in running.log_lines())


def test_concurrent_searches_each_get_the_whole_page(running):
    targets = ["/SEARCH?q=txt", "/SEARCH/docs?q=txt", "/SEARCH?q=report"] * 4
    alone = {t: sorted(search(running, t)) for t in set(targets)}
    with ThreadPoolExecutor(max_workers=len(targets)) as pool:
        together = list(pool.map(lambda t: sorted(search(running, t)), targets))
    for target, found in zip(targets, together):
        assert found == alone[target], target


def test_a_post_to_a_search_path_is_a_search(running, share):
    boundary = b"----ferrova-search"
    body = (
        b"--" + boundary + b"\r\n"
        b'Content-Disposition: form-data; name="file"; filename="abc-new.txt"\r\n'
        b"Content-Type: text/plain\r\n\r\nnew\r\n"
        b"--" + boundary + b"--\r\n"
    )
    raw = raw_request(
        running.port,
        b"POST /SEARCH/docs?q=readme HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n"
        b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body,
    )
    status, _, page = split_response(raw)
    assert status == 200
    assert links(rows(page)) == ["/docs/readme.txt"]
    assert not list(share.rglob("abc-new*"))


@pytest.mark.parametrize("written, target, expected", [
    # Browsers read "\" in a link as "/", so a result under "\lead" would
    # lead to the computer "lead" unless the backslash is encoded.
    pytest.param(("\\lead", "hit\\x.txt"), "/SEARCH?q=hit", "/%5Clead/hit%5Cx.txt",
                 marks=pytest.mark.skipif(
                     WINDOWS, reason="a backslash is the separator on Windows, "
                     "never part of a name"),
                 id="backslash-in-a-name"),
    # /SEARCH//docs searches the folder docs; a result link beginning with
    # "//" would name the host "docs" to a browser.
    pytest.param(("docs", "hit.txt"), "/SEARCH//docs?q=hit", "/%2Fdocs/hit.txt",
                 id="leading-double-slash"),
])
def test_result_link_stays_on_this_server_and_leads_to_the_file(
        start_server, tmp_path, written, target, expected):
    root = tmp_path / "share"
    write(root.joinpath(*written), 3)
    server = start_server(root=root, env=SERVER_ENV)
    (link,) = links(search(server, target))
    assert link == expected
    status, _, body = get(server, link)
    assert (status, body) == (200, b"xxx")
