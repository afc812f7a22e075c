"""Password guessing from one client address: CONNECTIONS threads post wrong
passwords to /Authorization for SECONDS and count the answers. Prints the
guesses answered per second over the whole run and over its second half
(the sustained rate).

    python3 brute.py PORT SECONDS CONNECTIONS
"""

import socket
import sys
import threading
import time


def main():
    port, seconds, connections = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
    body = b"password=wrong-guess"
    request = (f"POST /Authorization HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    start = time.monotonic()
    end = start + seconds
    answers = []  # times of the answers, seconds since start
    lock = threading.Lock()

    def guess():
        sock = None
        while time.monotonic() < end:
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", port), timeout=1.0)
                sock.sendall(request)
                head = b""
                while b"\r\n\r\n" not in head and time.monotonic() < end + 1:
                    try:
                        chunk = sock.recv(65536)
                    except socket.timeout:
                        continue
                    if not chunk:
                        raise OSError("closed")
                    head += chunk
                if b"\r\n\r\n" not in head:
                    break
                header, _, rest = head.partition(b"\r\n\r\n")
                length = 0
                for line in header.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                while len(rest) < length:
                    chunk = sock.recv(65536)
                    if not chunk:
                        raise OSError("closed")
                    rest += chunk
                with lock:
                    answers.append(time.monotonic() - start)
            except OSError:
                if sock is not None:
                    sock.close()
                sock = None
        if sock is not None:
            sock.close()

    threads = [threading.Thread(target=guess, daemon=True) for _ in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=seconds + 5)
    total = len([t for t in answers if t <= seconds])
    late = len([t for t in answers if seconds / 2 < t <= seconds])
    print(f"{total / seconds:.2f} {late / (seconds / 2):.2f} {total}")


if __name__ == "__main__":
    main()
