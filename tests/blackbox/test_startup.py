"""Start-up: arguments, the log file beside the executable, the program
temporary folder, and the ways start-up ends before serving."""

import os
import re
import socket
import stat
import subprocess
from pathlib import Path

import pytest

from conftest import (WINDOWS, describe_exit, free_port, install_binary,
                      launch_binary, native_path, raw_request, set_attributes,
                      split_response, wait_for_port)

EXIT_TIMEOUT = 20.0
START_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 启动程序\r\n")


@pytest.fixture
def launch(tmp_path):
    """launch(args, exe_dir=..., cwd=..., temp_dir=...): the binary copied into
    `exe_dir` (which may already hold files), run from `cwd` with TEMP set to
    `temp_dir`. Arguments are passed exactly as given."""
    started = []

    def run(args, exe_dir=None, cwd=None, temp_dir=None):
        ports = [a[5:] for a in args if a.startswith("port=")]
        port = int(ports[-1]) if ports and ports[-1].isdigit() else None
        server = launch_binary(
            args, exe_dir or tmp_path / f"exe{len(started)}",
            temp_dir or tmp_path / f"temp{len(started)}", port, cwd=cwd)
        started.append(server)
        return server

    yield run
    for server in started:
        server.close()


def exit_status_and_output(server):
    """Waits for a start-up that must end by itself, and says why."""
    try:
        status = server.proc.wait(timeout=EXIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        pytest.fail(f"still running: {server.output()}")
    output = server.proc.stdout.read().decode("utf-8", "replace")
    assert output, describe_exit(server.proc, output, server.errors)
    return status, output


def program_temp(temp_dir):
    name = "ferrova" if WINDOWS else f"ferrova-{os.getuid()}"
    return Path(temp_dir) / name


POSIX_ONLY = pytest.mark.skipif(
    WINDOWS, reason="folder modes and owners are POSIX; on Windows the user's "
    "temporary folder is the user's own")


# --- the log file --------------------------------------------------------


def test_log_file_beside_executable_gets_start_line(launch, tmp_path):
    elsewhere = tmp_path / "cwd"
    elsewhere.mkdir()
    server = launch([f"port={free_port()}", f"path={tmp_path}"], cwd=elsewhere)
    server.wait_for_log("启动程序")
    assert START_LINE.fullmatch(server.log_path.read_bytes().decode("utf-8"))
    assert not (elsewhere / "log.txt").exists()
    assert not list(server.exe_dir.glob("log(*"))


def test_existing_log_file_is_kept_and_appended_to(launch, tmp_path):
    exe_dir = tmp_path / "bin"
    exe_dir.mkdir()
    old = "2020-01-01 00:00:00 earlier line\r\nno terminator".encode("utf-8")
    (exe_dir / "log.txt").write_bytes(old)
    server = launch([f"port={free_port()}", f"path={tmp_path}"], exe_dir=exe_dir)
    server.wait_for_log("启动程序")
    data = server.log_path.read_bytes()
    assert data.startswith(old)
    assert START_LINE.fullmatch(data[len(old):].decode("utf-8"))


def test_full_log_file_is_rotated_by_the_first_flush(launch, tmp_path):
    exe_dir = tmp_path / "bin"
    exe_dir.mkdir()
    full = b"2020-01-01 00:00:00 old\r\n" * 50000
    (exe_dir / "log.txt").write_bytes(full)
    (exe_dir / "log(1).txt").write_bytes(b"generation one\r\n")
    server = launch([f"port={free_port()}", f"path={tmp_path}"], exe_dir=exe_dir)
    server.wait_for_log("启动程序")
    assert START_LINE.fullmatch(server.log_path.read_bytes().decode("utf-8"))
    assert (exe_dir / "log(1).txt").read_bytes() == full
    assert (exe_dir / "log(2).txt").read_bytes() == b"generation one\r\n"
    assert not (exe_dir / "log(3).txt").exists()


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into any folder")
def test_unwritable_executable_folder_stops_before_serving(launch, tmp_path):
    exe_dir = tmp_path / "ro"
    install_binary(exe_dir)
    exe_dir.chmod(0o555)
    try:
        port = free_port()
        server = launch([f"port={port}", f"path={tmp_path}"], exe_dir=exe_dir)
        status, output = exit_status_and_output(server)
    finally:
        exe_dir.chmod(0o755)
    assert status != 0
    assert "log.txt" in output
    assert not (exe_dir / "log.txt").exists()


# --- arguments -----------------------------------------------------------


@pytest.mark.parametrize("value", ["abc", "", "2147483648", "8080x"])
def test_bad_port_ends_with_conversion_text(launch, tmp_path, value):
    server = launch([f"path={tmp_path}", f"port={value}"])
    status, output = exit_status_and_output(server)
    assert status != 0
    assert f'"{value}" is an invalid integer' in output
    # It stops before the log file is prepared.
    assert not server.log_path.exists()


# A whole number that is no port once was cut to its low 16 bits (87636
# listened on 22100, 0 on a random port) while the banner showed the value.
@pytest.mark.parametrize("value", ["0", "-1", "65536", "87636", "2147483647"])
def test_port_outside_range_ends_with_its_own_text(launch, tmp_path, value):
    server = launch([f"path={tmp_path}", f"port={value}"])
    status, output = exit_status_and_output(server)
    assert status != 0
    assert f'"{value}" is not a port number (1-65535)' in output
    assert "invalid integer" not in output
    assert not server.log_path.exists()


def test_port_already_taken_ends_with_message(launch, tmp_path):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        server = launch([f"port={port}", f"path={tmp_path}"])
        status, output = exit_status_and_output(server)
    assert status != 0
    assert output.strip(), "no failure message on the console"


def test_without_path_the_current_directory_is_shared(launch, tmp_path):
    share = tmp_path / "here"
    share.mkdir()
    (share / "present.txt").write_bytes(b"x")
    port = free_port()
    # Ignored look-alikes must not change the root either.
    server = launch([f"port={port}", "PATH=/", "xpath=/"], cwd=share)
    assert wait_for_port(port, server.proc), server.failure()
    status, _, _ = split_response(
        raw_request(port, b"GET /present.txt HTTP/1.0\r\n\r\n"))
    assert status == 200
    raw_request(port, b"GET /absent.txt HTTP/1.0\r\n\r\n")
    line = server.wait_for_log("absent.txt")
    assert line.endswith(native_path(share / "absent.txt"))


def test_later_port_argument_wins(launch, tmp_path):
    first, second = free_port(), free_port()
    server = launch([f"path={tmp_path}", f"port={first}", f"port={second}"])
    assert wait_for_port(second, server.proc), server.failure()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", first), timeout=1).close()


# --- the program temporary folder ----------------------------------------


def test_temp_folder_files_are_deleted_and_folders_kept(launch, tmp_path):
    temp = tmp_path / "temp"
    folder = program_temp(temp)
    (folder / "sub" / "deeper").mkdir(parents=True)
    (folder / "staged.tmp").write_bytes(b"1")
    (folder / ".hidden").write_bytes(b"2")
    (folder / "sub" / "session").write_bytes(b"3")
    (folder / "sub" / "deeper" / "readonly").write_bytes(b"4")
    (folder / "sub" / "deeper" / "readonly").chmod(0o444)
    outside = tmp_path / "outside"
    (outside / "inner").mkdir(parents=True)
    (outside / "target.txt").write_bytes(b"keep me")
    (outside / "inner" / "file.txt").write_bytes(b"keep me too")
    if WINDOWS:
        # Hidden and system by their attributes. Host links are left out:
        # Wine shows a link to a file as the file itself, and deleting it
        # removes its target, so links are a POSIX case here.
        (folder / "sub" / "attributes.tmp").write_bytes(b"5")
        set_attributes(folder / "sub" / "attributes.tmp", "+h", "+s", "+r")
    else:
        (folder / "file-link").symlink_to(outside / "target.txt")
        (folder / "sub" / "folder-link").symlink_to(outside / "inner")

    server = launch([f"port={free_port()}", f"path={tmp_path}"], temp_dir=temp)
    server.wait_for_log("启动程序")

    assert (outside / "target.txt").read_bytes() == b"keep me"
    assert (outside / "inner" / "file.txt").read_bytes() == b"keep me too"
    left = sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*"))
    assert left == ["sub", "sub/deeper"]
    if not WINDOWS:
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700


@POSIX_ONLY
def test_temp_folder_is_created_with_mode_0700(launch, tmp_path):
    temp = tmp_path / "fresh"
    server = launch([f"port={free_port()}", f"path={tmp_path}"], temp_dir=temp)
    server.wait_for_log("启动程序")
    folder = program_temp(temp)
    assert folder.is_dir() and not folder.is_symlink()
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700


def test_temp_folder_that_is_a_symlink_is_refused(launch, tmp_path):
    temp = tmp_path / "temp"
    temp.mkdir()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "victim.txt").write_bytes(b"untouched")
    program_temp(temp).symlink_to(elsewhere)

    server = launch([f"port={free_port()}", f"path={tmp_path}"], temp_dir=temp)
    status, output = exit_status_and_output(server)
    assert status != 0
    assert program_temp(temp).name in output
    assert (elsewhere / "victim.txt").read_bytes() == b"untouched"
    assert not server.log_path.exists()


@POSIX_ONLY
@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to give a folder away")
def test_temp_folder_of_another_user_is_refused(launch, tmp_path):
    temp = tmp_path / "temp"
    folder = program_temp(temp)
    folder.mkdir(parents=True, mode=0o700)
    (folder / "theirs.tmp").write_bytes(b"theirs")
    os.chown(folder, 65534, 65534)

    server = launch([f"port={free_port()}", f"path={tmp_path}"], temp_dir=temp)
    status, output = exit_status_and_output(server)
    assert status != 0
    assert folder.name in output
    assert (folder / "theirs.tmp").read_bytes() == b"theirs"
