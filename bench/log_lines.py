"""Counts the lines that pass through a log file set while it rotates:
polls log.txt and log(1..3).txt every few milliseconds and reads what each
file (known by its inode) gained since, so lines survive in the count even
after rotation has discarded their file. Stops when `stop_file` exists and
nothing has grown for a second; prints the lines that hold each needle.

    python3 log_lines.py LOG_FOLDER STOP_FILE NEEDLE...
"""

import os
import sys
import time


def main():
    folder, stop_file, needles = sys.argv[1], sys.argv[2], sys.argv[3:]
    names = ["log.txt"] + [f"log({g}).txt" for g in (1, 2, 3)]
    offsets = {}   # inode -> bytes read
    partial = {}   # inode -> bytes of an unfinished last line
    counts = [0] * len(needles)
    lines = 0
    quiet_since = time.monotonic()
    deadline = time.monotonic() + 600  # bounded whatever happens
    while time.monotonic() < deadline:
        grew = False
        for name in names:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    inode = os.fstat(f.fileno()).st_ino
                    f.seek(offsets.get(inode, 0))
                    data = f.read()
            except OSError:
                continue
            if not data:
                continue
            grew = True
            offsets[inode] = offsets.get(inode, 0) + len(data)
            text = partial.pop(inode, b"") + data
            *whole, rest = text.split(b"\r\n")
            if rest:
                partial[inode] = rest
            lines += len(whole)
            for i, needle in enumerate(needles):
                encoded = needle.encode()
                counts[i] += sum(1 for line in whole if encoded in line)
        now = time.monotonic()
        if grew:
            quiet_since = now
        elif os.path.exists(stop_file) and now - quiet_since > 1.5:
            break
        time.sleep(0.005)
    print(lines, *counts)


if __name__ == "__main__":
    main()
