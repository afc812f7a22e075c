"""Folders nested so deep that their paths run past 260 characters, the
limit of the Windows file calls in their plain form: listed, searched,
downloaded from and uploaded into like any other."""

import re
import urllib.parse

from conftest import http_get, native_path
from test_upload import UPLOAD_TEXT, post_files

SEGMENT = "a folder with a rather long name 文件夹"
DEPTH = 9


def get(port, path, query=""):
    return http_get(port, urllib.parse.quote(path, safe="/") + query)


def test_paths_longer_than_260_characters(start_server, tmp_path):
    root = tmp_path / "share"
    deep = root.joinpath(*[f"{SEGMENT} {i}" for i in range(DEPTH)])
    deep.mkdir(parents=True)
    (deep / "deep file.txt").write_bytes(b"from far below")
    assert len(native_path(deep / "deep file.txt")) > 300
    server = start_server(root=root)
    request_path = "/" + deep.relative_to(root).as_posix()

    status, _, body = get(server.port, request_path)
    assert status == 200
    assert f'href="{request_path}/deep file.txt"' in body.decode("utf-8")

    status, _, body = get(server.port, request_path + "/deep file.txt")
    assert (status, body) == (200, b"from far below")

    status, _, body = get(server.port, "/SEARCH", "?q=deep+file")
    links = re.findall(r'href="([^"]*)"', body.decode("utf-8"))
    assert status == 200 and links == [request_path + "/deep file.txt"], links

    # Folders below the deep one are created for the upload.
    answer = post_files(server.port, request_path + "/new/below",
                        [("sent.txt", b"stored far below")])
    assert (answer[0], answer[2]) == (200, b"")
    stored = deep / "new" / "below" / "sent.txt"
    server.wait_for_log(UPLOAD_TEXT + native_path(stored))
    assert stored.read_bytes() == b"stored far below"
