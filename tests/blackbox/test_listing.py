"""Folder listing: the page head and tail, folder and file rows, links,
escaping, hidden entries and the view log line."""

import html
import os
import re
import socket
import subprocess
import urllib.parse
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime
from pathlib import Path
from zoneinfo import ZoneInfo

import pytest

from conftest import (SEP, WINDOWS, http_get, listing_time, make_awkward_tree,
                      native_path, raw_request, remove_tree, set_attributes)

FIXTURES = Path(__file__).parent / "fixtures"
ZONE = "Europe/Berlin"
# A known zone and the C locale make the date column predictable:
# 03/01/24 09:05:03 for 1 March 2024, 09:05:03 local time (see listing_time).
SERVER_ENV = {"TZ": ZONE, "LC_ALL": "C.UTF-8"}

HEAD_START = [
    "<!DOCTYPE html>",
    "<html>",
    "<head>",
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    "<title>Ferrova - 文件列表</title>",
    "<style>",
]
HEAD_END = [
    "</style>",
    "</head>",
    "<body>",
    '<div class="container">',
    '<div class="search-box">',
    '<form action="/SEARCH"><input type="text" name="q"><input type="submit" value="搜索"></form>',
    "</div>",
    '<div class="upload-wrapper">',
    '<div class="upload-container">',
    '<input type="file" id="file-input" multiple style="display: none;">',
    '<button type="button" id="upload-btn">上传</button>',
    "</div>",
    "</div>",
    '<br><br><tr><td colspan="4" style="text-align: left;">',
    ' 当前路径: <div id="links" style="display: inline-block;"></div>',
    ' </td></tr><table class="table">',
    "<thead>",
    '<tr  style="background-color: #f5f5f5;">',
    '<th class="name-col">名称</th>',
    '<th class="type-col">修改日期</th>',
    '<th class="size-col">类型</th>',
    '<th class="date-col">大小</th>',
    "</tr>",
    "</thead>",
    "<tbody>",
]

NARROW = "only screen and (max-width: 767px)"
COL1 = ".table th:first-child, .table td:first-child"
COL2 = ".table th:nth-child(2), .table td:nth-child(2)"
COL3 = ".table th:nth-child(3), .table td:nth-child(3)"
COL4 = ".table th:nth-child(4), .table td:nth-child(4)"
# (media rule or None, selectors, declarations), in page order.
STYLE_RULES = [
    (None, "a", {"text-decoration": "none", "color": "#007bff"}),
    (None, ".progress-bar-container", {
        "position": "fixed", "top": "50%", "left": "50%",
        "transform": "translate(-50%, -50%)", "background-color": "#fff",
        "border": "1px solid #ccc", "padding": "20px",
        "box-shadow": "0 0 10px rgba(0, 0, 0, 0.5)", "z-index": "9999",
        "width": "100%", "min-height": "300px",
        # At most the window's height and scrolling inside: with many files
        # chosen the overlay grew past the window and its close buttons out
        # of reach.
        "max-height": "100vh", "overflow-y": "auto"}),
    (None, ".progress-bar-container h2", {"margin-top": "0"}),
    (None, ".progress-bar-container .progress-bar", {
        "width": "100%", "height": "20px", "border": "1px solid #ccc",
        "position": "relative"}),
    (None, ".progress-bar-container .progress", {
        "width": "0%", "height": "100%", "background-color": "#4CAF50",
        "position": "absolute", "top": "0", "left": "0"}),
    (None, ".progress-bar-container .close-btn", {
        "position": "absolute", "top": "10px", "right": "10px",
        "cursor": "pointer"}),
    (None, "*", {"box-sizing": "border-box"}),
    (None, "body", {"font-family": "Arial, sans-serif", "margin": "0",
                    "padding": "0"}),
    ("(min-width: 768px)", ".container", {"max-width": "960px",
                                          "margin": "0 auto"}),
    (None, ".container", {"padding": "20px"}),
    (None, ".table", {"width": "100%", "border-collapse": "collapse",
                      "margin-top": "20px", "border-top": "1px solid #ddd"}),
    (None, ".table th, .table td", {
        "padding": "10px", "text-align": "left", "border": "none",
        "border-bottom": "1px solid #ddd"}),
    (None, COL1, {"width": "55%"}),
    (None, COL2, {"width": "20%"}),
    (None, COL3, {"width": "15%"}),
    (None, COL4, {"width": "10%"}),
    (None, ".table td:first-child", {"word-break": "break-all"}),
    (None, ".search-box", {"float": "left", "margin-right": "20px"}),
    (None, ".upload-wrapper", {"display": "flex",
                               "justify-content": "flex-end"}),
    (None, ".upload-container", {"margin-left": "10px"}),
    (NARROW, ".table td, .table th", {"font-size": "14px", "padding": "5px"}),
    (NARROW, COL1, {"width": "70%"}),
    (NARROW, COL2, {"display": "none"}),
    (NARROW, COL3, {"display": "none"}),
    (NARROW, COL4, {"width": "30%", "text-align": "center"}),
]


def local_moment(year, month, day, hour=0, minute=0, second=0):
    return datetime(year, month, day, hour, minute, second,
                    tzinfo=ZoneInfo(ZONE)).timestamp()


def head_and_tail():
    return (FIXTURES / "page_head.html").read_bytes(), (
        FIXTURES / "page_tail.html").read_bytes()


def rows_of(body):
    """The row lines between the page head and the page tail."""
    head, tail = head_and_tail()
    assert body.startswith(head), body[:300]
    assert body.endswith(tail), body[-300:]
    middle = body[len(head):len(body) - len(tail)]
    assert middle == b"" or middle.endswith(b"\r\n")
    return [line for line in middle.decode("utf-8").split("\r\n") if line]


def mapped(root, request_path):
    return native_path(root) + request_path.replace("/", SEP)


def parse_style(css):
    """[(media, selectors, {property: value})] of a style sheet without
    comments, in order."""
    rules = []
    media = None
    pos = 0
    token = re.compile(r"\s*(@media[^{]*\{|\}|[^{}]+\{[^{}]*\})", re.S)
    while pos < len(css.rstrip()):
        m = token.match(css, pos)
        assert m, f"unparsed style text at {css[pos:pos + 60]!r}"
        pos = m.end()
        part = m.group(1)
        if part.startswith("@media"):
            media = " ".join(part[len("@media"):-1].split())
        elif part == "}":
            media = None
        else:
            selector, _, body = part[:-1].partition("{")
            selectors = ", ".join(s.strip() for s in selector.split(","))
            declarations = {}
            for item in body.split(";"):
                if item.strip():
                    name, _, value = item.partition(":")
                    declarations[name.strip()] = " ".join(value.split())
            rules.append((media, " ".join(selectors.split()), declarations))
    return rules


def test_head_and_tail_byte_for_byte(start_server):
    server = start_server(env=SERVER_ENV)
    status, headers, body = http_get(server.port, "/")
    assert status == 200
    assert headers["content-type"] == "text/html"
    head, tail = head_and_tail()
    # An empty folder: the head, no row, the tail.
    assert body == head + tail

    text = body.decode("utf-8")
    assert "\n" not in text.replace("\r\n", "") and "\r" not in text.replace("\r\n", "")
    lines = text.split("\r\n")
    assert lines[-1] == ""
    assert lines[:7] == HEAD_START
    style_end = lines.index("</style>")
    assert lines[style_end:style_end + len(HEAD_END)] == HEAD_END
    assert parse_style("\n".join(lines[7:style_end])) == STYLE_RULES

    tail_lines = tail.decode("utf-8").split("\r\n")
    assert tail_lines[:3] == ["</tbody>", "</table>", "</div>"]
    assert tail_lines[-3:] == ["</body>", "</html>", ""]
    scripts = "\r\n".join(tail_lines[3:-3])
    assert re.fullmatch(r"(<script>.*?</script>(\r\n)?){3}", scripts, re.S)


def test_same_head_and_tail_on_every_page(start_server, tmp_path):
    root = make_awkward_tree(tmp_path / "share")
    server = start_server(root=root, env=SERVER_ENV)
    head, tail = head_and_tail()
    for target in ["/", "/docs", "/docs/", "/docs/2024", "/.hidden", "/docs?x=1"]:
        status, _, body = http_get(server.port, target)
        assert status == 200, target
        assert body.startswith(head) and body.endswith(tail), target
    _, _, body = http_get(server.port, "/docs/2024")
    assert body == head + tail


def set_times(root, moment, midnight):
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            os.utime(os.path.join(dirpath, name), (moment, moment))
    os.utime(root / "docs", (midnight, midnight))


ROOT_FOLDER_ROWS = {
    '<tr><td><div style="display: flex; align-items: center;">'
    '<img src="/images/folder.png"><a href="/docs">docs</a></div></td>'
    f"<td>{listing_time(2024, 3, 1)}</td><td>目录</td><td></td></tr>",
}


def file_row(link, name, kind, size, date=listing_time(2024, 3, 1, 9, 5, 3)):
    return (f'<tr><td><a href="{link}" target="_blank">{name}</a></td>'
            f"<td>{date}</td><td>{kind}</td>"
            f'<td style="text-align: center;">{size} MB</td></tr>')


ROOT_FILE_ROWS = {
    file_row("/hash%23name.txt", "hash#name.txt", "text/plain", "0.1"),
    file_row("/per%25cent.txt", "per%cent.txt", "text/plain", "0.1"),
    file_row("/plus%2Bsign.txt", "plus+sign.txt", "text/plain", "0.1"),
    file_row("/报告.pdf", "报告.pdf", "PDF", "0.1"),
    file_row("/emoji😀.txt", "emoji😀.txt", "text/plain", "0.1"),
    file_row("/.profile", ".profile", "", "0.1"),
    file_row("/q&quot;&lt;x&gt;.md", "q&quot;&lt;x&gt;.md", "md", "0.1"),
    file_row("/sizes 1.25.bin", "sizes 1.25.bin", "bin", "1.2"),
    file_row("/sizes 0.25.bin", "sizes 0.25.bin", "bin", "0.2"),
    file_row("/sizes 0.75.bin", "sizes 0.75.bin", "bin", "0.8"),
}


def test_root_rows_folders_first_hidden_folders_left_out(start_server, tmp_path):
    root = make_awkward_tree(tmp_path / "share")
    (root / 'q"<x>.md').write_bytes(b"q")
    for name, size in [("sizes 1.25.bin", 1310720), ("sizes 0.25.bin", 262144),
                       ("sizes 0.75.bin", 786432)]:
        with open(root / name, "wb") as f:
            f.truncate(size)
    set_times(root, local_moment(2024, 3, 1, 9, 5, 3), local_moment(2024, 3, 1))
    server = start_server(root=root, env=SERVER_ENV)

    status, _, body = http_get(server.port, "/")
    assert status == 200
    rows = rows_of(body)
    folder_rows = [r for r in rows if "<img " in r]
    assert rows[:len(folder_rows)] == folder_rows, "folder rows come first"
    assert set(folder_rows) == ROOT_FOLDER_ROWS  # no .hidden
    assert set(rows[len(folder_rows):]) == ROOT_FILE_ROWS
    assert len(rows) == len(ROOT_FOLDER_ROWS) + len(ROOT_FILE_ROWS)

    line = server.wait_for_log("的用户查看目录: ")
    assert line.endswith("IP地址为127.0.0.1的用户查看目录: " + mapped(root, ""))


@pytest.mark.skipif(not WINDOWS, reason="POSIX has no hidden or system attribute")
def test_hidden_and_system_attributes_leave_out_folders_not_files(
        start_server, tmp_path):
    root = tmp_path / "share"
    for name in ["Plain", "HiddenFolder", "SystemFolder"]:
        (root / name).mkdir(parents=True)
        (root / name / "inside.txt").write_bytes(b"in " + name.encode())
    for name in ["plain.txt", "hidden.txt", "system.txt"]:
        (root / name).write_bytes(name.encode())
    set_attributes(root / "HiddenFolder", "+h")
    set_attributes(root / "SystemFolder", "+s")
    set_attributes(root / "hidden.txt", "+h")
    set_attributes(root / "system.txt", "+s")
    server = start_server(root=root, env=SERVER_ENV)

    rows = rows_of(http_get(server.port, "/")[2])
    hrefs = [re.search(r'href="([^"]*)"', r).group(1) for r in rows]
    folders = [h for h, r in zip(hrefs, rows) if "<img " in r]
    assert folders == ["/Plain"]
    assert sorted(set(hrefs) - set(folders)) == ["/hidden.txt", "/plain.txt",
                                                 "/system.txt"]
    # Left out of the listing, not out of reach: the folder is still served.
    status, _, body = http_get(server.port, "/HiddenFolder/inside.txt")
    assert (status, body) == (200, b"in HiddenFolder")


@pytest.mark.skipif(not WINDOWS, reason="POSIX locales are read through "
                    "nl_langinfo, tested in the unit tests")
def test_dates_and_sizes_follow_the_system_locale(start_server, tmp_path,
                                                  own_wine_prefix):
    """Wine takes LC_ALL for the user's locale: a German one writes its short
    date with dots, its long time with 24 hours and a decimal comma."""
    root = tmp_path / "share"
    root.mkdir()
    with open(root / "f.bin", "wb") as f:
        f.truncate(1310720)
    moment = local_moment(2024, 3, 1, 9, 5, 3)
    os.utime(root / "f.bin", (moment, moment))
    server = start_server(root=root, env=dict(SERVER_ENV, LC_ALL="de_DE.UTF-8",
                                              **own_wine_prefix))
    rows = rows_of(http_get(server.port, "/")[2])
    assert len(rows) == 1
    assert re.search(r"<td>0?1\.0?3\.2024 09:05:03</td><td>bin</td>"
                     r'<td style="text-align: center;">1,2 MB</td>', rows[0]), rows


def browser_request(href):
    """What a browser asks for when it follows the href of a row."""
    return urllib.parse.quote(html.unescape(href), safe="/%")


# A name with every character a link must encode; "?" cannot be part of a
# name on Windows.
AWKWARD, AWKWARD_LINK = (("R&D #1%+.txt", "R&D %231%25%2B.txt") if WINDOWS else
                         ("R&D #1%+?.txt", "R&D %231%25%2B%3F.txt"))


@pytest.mark.parametrize("target, prefix", [
    ("/docs", "/docs/"),
    ("/docs/", "/docs//"),
])
def test_links_from_the_request_path_lead_to_their_entries(
        start_server, tmp_path, target, prefix):
    root = make_awkward_tree(tmp_path / "share")
    (root / "docs" / "sub").mkdir()
    (root / "docs" / "sub" / "inner.txt").write_bytes(b"inner")
    (root / "docs" / AWKWARD).write_bytes(b"awkward")
    set_times(root, local_moment(2024, 3, 1, 9, 5, 3), local_moment(2024, 3, 1))
    server = start_server(root=root, env=SERVER_ENV)

    status, _, body = http_get(server.port, target)
    assert status == 200
    rows = rows_of(body)
    hrefs = {html.unescape(m) for r in rows for m in re.findall(r'href="([^"]*)"', r)}
    assert hrefs == {prefix + n for n in
                     ["2024", "sub", "a b.txt", "Tom & Jerry.mp4", AWKWARD_LINK]}
    assert (f'<a href="{prefix}Tom &amp; Jerry.mp4" target="_blank">'
            "Tom &amp; Jerry.mp4</a>") in body.decode("utf-8")
    assert ('<tr><td><div style="display: flex; align-items: center;">'
            f'<img src="/images/folder.png"><a href="{prefix}sub">sub</a>'
            f"</div></td><td>{listing_time(2024, 3, 1, 9, 5, 3)}</td><td>目录</td>"
            "<td></td></tr>"
            ) in rows

    contents = {"a b.txt": b"space", "Tom & Jerry.mp4": b"tom",
                AWKWARD: b"awkward"}
    for row in rows:
        href = re.search(r'href="([^"]*)"', row).group(1)
        status, headers, data = http_get(server.port, browser_request(href))
        assert status == 200, href
        name = re.search(r">([^<>]*)</a>", row).group(1)
        if 'target="_blank"' in row:
            assert data == contents[html.unescape(name)], href
        else:
            assert headers["content-type"] == "text/html", href

    server.wait_for_log("的用户查看目录: " + mapped(root, target))


def test_root_links_and_a_sub_folder_page(start_server, tmp_path):
    root = make_awkward_tree(tmp_path / "share")
    server = start_server(root=root, env=SERVER_ENV)
    _, _, body = http_get(server.port, "/")
    for href in re.findall(r'href="([^"]*)"', body.decode("utf-8")):
        if href.startswith("/") and href != "/images/folder.png":
            status, _, _ = http_get(server.port, browser_request(href))
            assert status == 200, href
    _, _, body = http_get(server.port, "/docs/2024")
    assert rows_of(body) == []


def test_entries_are_tested_not_trusted(start_server, tmp_path):
    """Links are followed for the tests: a link to a folder is a folder row,
    a link to a file a file row, a broken link no row at all."""
    root = tmp_path / "share"
    (root / "real").mkdir(parents=True)
    (root / "real" / "f.txt").write_bytes(b"12345")
    os.symlink(root / "real", root / "to-folder")
    os.symlink(root / "real" / "f.txt", root / "to-file.txt")
    os.symlink(root / "missing", root / "broken")
    os.symlink(root / ".gone", root / ".broken-hidden")
    # A pipe and a socket exist and are no folders: file rows of 0 bytes.
    os.mkfifo(root / "pipe")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(str(root / "sock"))
    try:
        server = start_server(root=root, env=SERVER_ENV)
        rows = rows_of(http_get(server.port, "/")[2])
    finally:
        sock.close()
    links = [re.search(r'href="([^"]*)"', r).group(1) for r in rows]
    folder_links = [re.search(r'href="([^"]*)"', r).group(1)
                    for r in rows if "<img " in r]
    assert sorted(folder_links) == ["/real", "/to-folder"]
    assert sorted(links) == ["/pipe", "/real", "/sock", "/to-file.txt",
                             "/to-folder"]
    for row in rows:
        if "/pipe" in row or "/sock" in row:
            assert row.endswith("<td></td>"
                                '<td style="text-align: center;">0.1 MB</td></tr>'), row


def test_concurrent_listings_each_get_the_whole_page(start_server, tmp_path):
    root = make_awkward_tree(tmp_path / "share")
    for i in range(200):
        (root / "docs" / f"file {i:03}.txt").write_bytes(b"x" * i)
    server = start_server(root=root, env=SERVER_ENV)
    targets = ["/", "/docs", "/docs/"] * 8
    expected = {t: http_get(server.port, t)[2] for t in set(targets)}
    with ThreadPoolExecutor(max_workers=len(targets)) as pool:
        bodies = list(pool.map(lambda t: http_get(server.port, t)[2], targets))
    for target, body in zip(targets, bodies):
        assert body == expected[target], target
    assert len(rows_of(expected["/docs"])) == 3 + 200


@pytest.mark.skipif(WINDOWS, reason="a backslash is the separator on Windows, "
                    "never part of a name")
def test_backslash_in_a_name_is_encoded_so_the_link_still_leads_there(
        start_server, tmp_path):
    """Browsers read "\\" in a link as "/": left as it is, "/\\lead" would
    lead to the computer "lead" and "a\\b.txt" to a folder "a"."""
    root = tmp_path / "share"
    (root / "\\lead").mkdir(parents=True)
    (root / "\\lead" / "inner\\x.txt").write_bytes(b"inner")
    (root / "docs").mkdir()
    (root / "docs" / "a\\b.txt").write_bytes(b"a-b")
    server = start_server(root=root, env=SERVER_ENV)
    cases = [
        ("/", "/%5Clead", "\\lead", None),
        ("/%5Clead", "/%5Clead/inner%5Cx.txt", "inner\\x.txt", b"inner"),
        ("/docs", "/docs/a%5Cb.txt", "a\\b.txt", b"a-b"),
    ]
    for page, link, name, content in cases:
        rows = [r for r in rows_of(http_get(server.port, page)[2])
                if f">{name}</a>" in r]
        assert len(rows) == 1, (page, name)
        assert re.search(r'href="([^"]*)"', rows[0]).group(1) == link, page
        status, headers, data = http_get(server.port, browser_request(link))
        assert status == 200, link
        if content is None:
            assert f">{name}</a>" not in data.decode("utf-8"), link
            assert "inner\\x.txt</a>" in data.decode("utf-8"), link
        else:
            assert data == content, link


@pytest.mark.parametrize("target", ["//docs", "//docs/", "//"])
def test_page_asked_with_a_leading_double_slash_links_to_this_host(
        start_server, tmp_path, target):
    """A browser reads a link that begins with "//" as another host's
    address, so rows must not start that way."""
    root = make_awkward_tree(tmp_path / "share")
    server = start_server(root=root, env=SERVER_ENV)
    status, _, body = http_get(server.port, target)
    assert status == 200
    hrefs = [html.unescape(h) for row in rows_of(body)
             for h in re.findall(r'href="([^"]*)"', row)]
    assert hrefs
    for href in hrefs:
        assert not href.startswith("//"), href
        status, _, _ = http_get(server.port, browser_request(href))
        assert status == 200, href


@pytest.fixture(scope="module")
def compiled_locales(tmp_path_factory):
    """German and Chinese locales compiled from the C library's sources
    into a folder of their own (the system may have none installed)."""
    folder = tmp_path_factory.mktemp("locales")
    for name in ["de_DE", "zh_CN"]:
        subprocess.run(["localedef", "-i", name, "-f", "UTF-8",
                        str(folder / f"{name}.UTF-8")],
                       check=True, capture_output=True, timeout=60)
    yield folder
    remove_tree(folder)


@pytest.mark.skipif(WINDOWS, reason="POSIX locale formats; the Windows form is "
                    "test_dates_and_sizes_follow_the_system_locale")
@pytest.mark.parametrize("locale_name, moment, midnight, size", [
    ("de_DE.UTF-8", "01.03.2024 09:05:03", "01.03.2024", "1,2"),
    ("zh_CN.UTF-8", "2024年03月01日 09时05分03秒", "2024年03月01日", "1.2"),
])
def test_date_and_size_columns_follow_the_locale(
        start_server, tmp_path, compiled_locales, locale_name, moment,
        midnight, size):
    root = tmp_path / "share"
    (root / "docs").mkdir(parents=True)
    with open(root / "sizes.bin", "wb") as f:
        f.truncate(1310720)
    set_times(root, local_moment(2024, 3, 1, 9, 5, 3), local_moment(2024, 3, 1))
    server = start_server(root=root, env={
        "TZ": ZONE, "LC_ALL": locale_name, "LOCPATH": str(compiled_locales)})
    rows = rows_of(http_get(server.port, "/")[2])
    assert rows == [
        '<tr><td><div style="display: flex; align-items: center;">'
        f'<img src="/images/folder.png"><a href="/docs">docs</a></div></td>'
        f"<td>{midnight}</td><td>目录</td><td></td></tr>",
        file_row("/sizes.bin", "sizes.bin", "bin", size, date=moment),
    ]


def browser_resolve(port, href, page="/"):
    """(host, path asked for) of the URL a browser makes of a row's href on
    `page`: it strips control characters and blanks from both ends, drops
    every tab and line break, then resolves the rest against the page."""
    url = html.unescape(href).strip("".join(map(chr, range(0x21))))
    url = re.sub("[\t\n\r]", "", url)
    parts = urllib.parse.urlsplit(
        urllib.parse.urljoin(f"http://127.0.0.1:{port}{page}", url))
    return parts.netloc, urllib.parse.quote(parts.path, safe="/%")


# Files below the share whose names a browser would cut short: a folder
# "\t" (sent as one upload name) made "/\t/evil.example/x.txt" a link to the
# computer evil.example, and blanks at the end of a link are stripped.
CUT_SHORT = [
    ("\t/evil.example/x.txt", b"evil"),
    (" x-lead.txt", b"lead"),
    ("x-trail.txt ", b"trail"),
    ("  x  ", b"blanks"),
    ("\nx\r.txt", b"breaks"),
    ("x\x7f\x01.txt", b"controls"),
    ("sub /x-in.txt", b"inner"),
]


@pytest.mark.skipif(WINDOWS, reason="Windows names hold no control characters "
                    "and no trailing blanks")
def test_links_of_names_a_browser_cuts_short_stay_on_this_server(
        start_server, tmp_path):
    root = tmp_path / "share"
    root.mkdir()
    server = start_server(root=root, env=SERVER_ENV)
    boundary = "----ferrovaListingBoundary"
    name, content = CUT_SHORT[0]
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream"
            f"\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
    head = (f"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            f"multipart/form-data; boundary={boundary}\r\nContent-Length: "
            f"{len(body)}\r\nConnection: close\r\n\r\n").encode()
    assert raw_request(server.port, head + body).startswith(b"HTTP/1.1 200")
    assert (root / name).read_bytes() == content
    for name, content in CUT_SHORT[1:]:
        (root / name).parent.mkdir(exist_ok=True)
        (root / name).write_bytes(content)

    # Each page with the names its rows must show and what each leads to:
    # a file's content, or for a folder a name its own page shows.
    contents = {n: c for n, c in CUT_SHORT}
    pages = {
        "/": {"\t": "evil.example", "sub ": "x-in.txt", " x-lead.txt": None,
              "x-trail.txt ": None, "  x  ": None, "\nx\r.txt": None,
              "x\x7f\x01.txt": None},
        "/%09": {"evil.example": "x.txt"},
        "/%09/evil.example": {"x.txt": None},
        "/sub%20": {"x-in.txt": None},
        "/SEARCH?q=x": {name.rsplit("/", 1)[-1]: None for name, _ in CUT_SHORT},
    }
    full_name = {n.rsplit("/", 1)[-1]: n for n, _ in CUT_SHORT}
    for page, expected in pages.items():
        status, _, page_body = http_get(server.port, page)
        assert status == 200, page
        shown = {}
        for row in rows_of(page_body):
            href, text = re.search(r'href="([^"]*)"[^>]*>([^<]*)</a>', row).groups()
            shown[html.unescape(text)] = href
        assert set(shown) == set(expected), page
        for text, inner in expected.items():
            host, path = browser_resolve(server.port, shown[text], page)
            assert host == f"127.0.0.1:{server.port}", (page, shown[text])
            status, _, data = http_get(server.port, path)
            assert status == 200, (page, shown[text])
            if inner is None:
                assert data == contents[full_name[text]], (page, shown[text])
            else:
                inner_rows = [html.unescape(r) for r in rows_of(data)]
                assert any(f">{inner}</a>" in r for r in inner_rows), path
