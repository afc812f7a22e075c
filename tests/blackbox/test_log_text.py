"""Text that came from a request, as log lines show it: control characters
(C1 ones included) escaped, and each piece cut at 1,024 bytes on a whole
character with "…" after it, however long the request made it."""

import urllib.parse

import pytest

from conftest import SEP, http_get, native_path

CUT = "…"
NOT_FOUND = "警告：IP地址为127.0.0.1的用户尝试获取不存在的文件或目录(可疑行为): "
SEARCH = "IP地址为127.0.0.1的用户搜索 \""
VIEW = "IP地址为127.0.0.1的用户查看目录: "
DOWNLOAD = "IP地址为127.0.0.1的用户下载文件: "
# Eighteen bytes of UTF-8, so that cuts fall inside characters.
SEGMENT = "长名字文件夹" * 10


def cut(text):
    """`text` as a log line shows it when it holds no control character: the
    longest run of whole characters within 1,024 bytes, then the mark."""
    if len(text.encode("utf-8")) <= 1024:
        return text
    kept, size = [], 0
    for character in text:
        size += len(character.encode("utf-8"))
        if size > 1024:
            break
        kept.append(character)
    return "".join(kept) + CUT


def quoted(path):
    return urllib.parse.quote(path, safe="/")


def message_of(line, start):
    """The part of a log line after its timestamp, which must begin with
    `start`."""
    message = line[20:]
    assert message.startswith(start), line
    return message


@pytest.fixture
def deep(tmp_path):
    """A share with a folder whose path is well over 1,024 bytes long."""
    root = tmp_path / "share"
    folder = root.joinpath(*[f"{SEGMENT}{i}" for i in range(7)])
    folder.mkdir(parents=True)
    (folder / "报告.txt").write_bytes(b"deep")
    return root, folder


def test_long_request_text_is_cut_in_every_line(start_server, deep):
    root, folder = deep
    server = start_server(root=root)
    request_folder = "/" + folder.relative_to(root).as_posix()
    mapped_folder = native_path(root) + request_folder.replace("/", SEP)
    long_path = "/" + "报" * 5000  # 15,000 bytes, 45 KiB as sent
    query = "查" * 5000
    cases = [
        # (target, start of the message, the piece the line must end with)
        (quoted(request_folder), VIEW, cut(mapped_folder)),
        (quoted(request_folder + "/报告.txt"), DOWNLOAD,
         cut(mapped_folder + SEP + "报告.txt")),
        (quoted(long_path), NOT_FOUND, cut(native_path(root) + SEP + long_path[1:])),
        ("/SEARCH?q=" + urllib.parse.quote(query), SEARCH,
         cut(query) + "\" 于文件夹: " + native_path(root) + SEP),
    ]
    for target, start, _ in cases:
        status, _, _ = http_get(server.port, target)
        assert status in (200, 404), target[:80]
    for _, start, piece in cases:
        message = message_of(server.wait_for_log(start), start)
        assert message == start + piece, message[:200]
    # No line holds more than its fixed text and two cut pieces.
    assert all(len(line.encode("utf-8")) < 2300 for line in server.log_lines())


@pytest.mark.parametrize("target,start,shown", [
    # U+009B (CSI) would let a replayed log drive the operator's terminal.
    ("/a%C2%9B2J", NOT_FOUND, "a%C2%9B2J"),
    ("/b%C2%85%C2%80%C2%9F", NOT_FOUND, "b%C2%85%C2%80%C2%9F"),
    ("/SEARCH?q=%C2%9B31m", SEARCH, "%C2%9B31m\""),
    # Next to them, U+00A0 is an ordinary character and stays as it is.
    ("/SEARCH?q=%C2%A0x", SEARCH, "\u00a0x\""),
])
def test_c1_controls_are_escaped_like_c0_ones(server, target, start, shown):
    http_get(server.port, target)
    message = message_of(server.wait_for_log(start), start)
    assert shown in message, message
    raw = server.log_path.read_bytes()
    for byte in range(0x80, 0xA0):
        assert bytes([0xC2, byte]) not in raw
