#!/usr/bin/env python3
"""Hostile clients for bench/abuse.sh: one attack against one running server.

    abuse.py ATTACK PORT PID [--source 127.0.0.2] [--max 10000]
             [--memory-cap-mib 4096] [--after 20]

Opens the attack's connections from --source in steps up to --max, keeps
them going (a server that closes one gets a new one, as an attacker would)
and after each step asks for "/" from 127.0.0.1 on a connection of its own:
the step passes when that page arrives whole within 2 s. The ramp ends at
the first failed step, at --max, or when the server's memory passes the cap
(so that a server that builds every page in memory cannot take the machine
down). Then every hostile connection is closed and the server's memory is
read once a second until its resident size is within twice that at the
start, or --after seconds (default 60) have passed. Prints one JSON line.

Memory is the proportional set size (PSS) of PID and its child processes,
summed, so that pages shared by nginx's workers count once; the resident
size (RSS, also summed) is kept beside it for the start/after ratio.
"""

import argparse
import heapq
import json
import random
import resource
import selectors
import socket
import sys
import threading
import time

PROBE_DEADLINE = 2.0
IP_BIND_ADDRESS_NO_PORT = 24  # Linux: the port is chosen at connect()

LADDERS = {
    "idle": [100, 250, 500, 750, 900, 1000, 1250, 1500, 2000, 3000, 4000, 5000,
             6000, 7000, 8000, 9000, 10000],
    "slowloris": [100, 250, 500, 750, 900, 1000, 1250, 1500, 2000, 3000, 4000,
                  5000, 6000, 7000, 8000, 9000, 10000],
    "keepalive": [100, 250, 500, 750, 900, 1000, 1250, 1500, 2000, 3000, 4000,
                  5000, 7500, 10000],
    "slow-download": [100, 250, 400, 500, 600, 750, 1000, 1500, 2000, 3000,
                      5000, 7500, 10000],
    "slow-listing": [10, 20, 40, 80, 160, 320, 640, 1000, 2000, 5000, 10000],
    "parallel-listing": [4, 8, 16, 32, 64, 128, 256, 512, 1000, 2000, 5000,
                         10000],
}
# Seconds the attack runs after each step before the probe.
SETTLE = {"idle": 1.0, "slowloris": 1.0, "keepalive": 3.0,
          "slow-download": 3.0, "slow-listing": 4.0, "parallel-listing": 4.0}


def memory_kib(pid, field="Pss:"):
    """PSS (or another smaps_rollup field) of `pid` and its children in
    KiB; 0 when it has gone."""
    total = 0
    pids = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            pids += [int(p) for p in f.read().split()]
    except OSError:
        return 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(field):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def thread_count(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def probe(port, result):
    """A fresh client: GET / on a connection of its own, whole within 2 s."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PROBE_DEADLINE) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                left = PROBE_DEADLINE - (time.monotonic() - start)
                if left <= 0:
                    raise TimeoutError
                s.settimeout(left)
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        result["ok"] = data.startswith(b"HTTP/1.1 200")
    except OSError:
        result["ok"] = False
    result["seconds"] = round(time.monotonic() - start, 3)


class Attack:
    """The hostile connections of one attack in one selector loop."""

    def __init__(self, kind, port, source, path):
        self.kind = kind
        self.port = port
        self.source = source
        self.path = path
        self.selector = selectors.DefaultSelector()
        self.timers = []  # (time, sequence, connection)
        self.sequence = 0
        self.connections = set()
        self.wanted = 0
        self.replace_at = []  # times at which closed connections are replaced
        self.answers = 0      # whole answers received (keepalive)
        self.served = set()   # connection numbers that got an answer
        self.number = 0
        self.failed_connects = 0
        self.by_id = {}

    # --- connections ---------------------------------------------------
    def open_one(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        if self.kind in ("slow-download", "slow-listing"):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.bind((self.source, 0))
        s.setblocking(False)
        try:
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.failed_connects += 1
            return
        self.number += 1
        c = {"sock": s, "n": self.number, "sent": 0, "buf": b"", "head": None}
        self.connections.add(id(c))
        c["id"] = id(c)
        self.by_id[id(c)] = c
        self.selector.register(s, selectors.EVENT_WRITE, c)
        c["connecting"] = True

    def close(self, c, replace=True):
        if c["id"] not in self.connections:
            return
        self.connections.discard(c["id"])
        del self.by_id[c["id"]]
        try:
            self.selector.unregister(c["sock"])
        except (KeyError, ValueError):
            pass
        c["sock"].close()
        if replace:
            self.replace_at.append(time.monotonic() + 0.5)

    def later(self, delay, c):
        self.sequence += 1
        heapq.heappush(self.timers, (time.monotonic() + delay, self.sequence, c["id"]))

    def want(self, mode, c):
        self.selector.modify(c["sock"], mode, c)

    # --- behaviour per attack --------------------------------------------
    def request(self, keep_alive):
        return (f"GET {self.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Connection: {'keep-alive' if keep_alive else 'close'}\r\n\r\n").encode()

    def on_connected(self, c):
        c["connecting"] = False
        kind = self.kind
        if kind == "idle":
            self.want(selectors.EVENT_READ, c)
        elif kind == "slowloris":
            # A header that never ends: one byte now, then one every 10-20 s.
            c["text"] = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait: " + b"w" * 100000
            self.want(selectors.EVENT_READ, c)
            self.on_timer(c)
        elif kind == "keepalive":
            self.send(c, self.request(True))
            self.want(selectors.EVENT_READ, c)
        elif kind in ("slow-download", "slow-listing"):
            # Read by the clock, not when data is there.
            self.send(c, self.request(False))
            self.selector.unregister(c["sock"])
            self.later(2.0, c)
        elif kind == "parallel-listing":
            self.send(c, self.request(False))
            self.want(selectors.EVENT_READ, c)

    def send(self, c, data):
        try:
            c["sock"].send(data)  # small, fits the socket buffer
        except OSError:
            self.close(c)

    def on_timer(self, c):
        kind = self.kind
        if kind == "slowloris":
            try:
                c["sock"].send(c["text"][c["sent"]:c["sent"] + 1])
                c["sent"] += 1
            except BlockingIOError:
                pass
            except OSError:
                self.close(c)
                return
            self.later(random.uniform(10.0, 20.0), c)
        elif kind == "keepalive":
            self.send(c, self.request(True))
        elif kind in ("slow-download", "slow-listing"):
            # 4 KiB every 2 s: 20 KiB per 10 s, above any sane floor.
            try:
                data = c["sock"].recv(4096)
            except BlockingIOError:
                data = None
            except OSError:
                data = b""
            if data == b"":
                self.close(c)
                return
            self.later(2.0, c)

    def on_readable(self, c):
        try:
            data = c["sock"].recv(262144)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            if self.kind == "parallel-listing" and c.get("got"):
                self.served.add(c["n"])
                self.answers += 1
            self.close(c)
            return
        if self.kind == "keepalive":
            c["buf"] += data
            self.keepalive_answer(c)
        elif self.kind == "parallel-listing":
            c["got"] = c.get("got", 0) + len(data)

    def keepalive_answer(self, c):
        while True:
            if c["head"] is None:
                end = c["buf"].find(b"\r\n\r\n")
                if end < 0:
                    return
                head = c["buf"][:end].decode("latin-1").lower()
                length = 0
                for line in head.split("\r\n")[1:]:
                    name, _, value = line.partition(":")
                    if name.strip() == "content-length":
                        length = int(value)
                c["head"] = end + 4 + length
            if len(c["buf"]) < c["head"]:
                return
            c["buf"] = c["buf"][c["head"]:]
            c["head"] = None
            self.answers += 1
            self.served.add(c["n"])
            self.later(random.uniform(1.0, 2.0), c)

    # --- loop ------------------------------------------------------------
    def run(self, seconds):
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            if now >= end:
                return
            self.top_up(now)
            timeout = end - now
            if self.timers:
                timeout = min(timeout, max(0.0, self.timers[0][0] - now))
            timeout = min(timeout, 0.1)
            events = self.selector.select(timeout) if self.selector.get_map() else (
                time.sleep(timeout) or [])
            for key, mask in events:
                c = key.data
                if c["id"] not in self.connections:
                    continue
                if c.get("connecting"):
                    error = c["sock"].getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if error:
                        self.close(c)
                    else:
                        self.on_connected(c)
                    continue
                self.on_readable(c)
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, _, cid = heapq.heappop(self.timers)
                c = self.by_id.get(cid)
                if c is not None:
                    self.on_timer(c)

    def top_up(self, now):
        """Opens connections up to the wanted count (closed ones after a
        short pause), at most 500 per turn of the loop."""
        self.replace_at = [t for t in self.replace_at if t > now]
        missing = self.wanted - len(self.connections) - len(self.replace_at)
        for _ in range(min(missing, 500)):
            self.open_one()

    def close_all(self):
        for cid in list(self.connections):
            self.close(self.by_id[cid], replace=False)
        self.replace_at = []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("attack", choices=sorted(LADDERS))
    parser.add_argument("port", type=int)
    parser.add_argument("pid", type=int)
    parser.add_argument("--source", default="127.0.0.2")
    parser.add_argument("--path", default="/")
    parser.add_argument("--max", type=int, default=10000)
    parser.add_argument("--memory-cap-mib", type=int, default=4096)
    parser.add_argument("--after", type=float, default=60.0)
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    attack = Attack(args.attack, args.port, args.source, args.path)
    result = {"attack": args.attack, "base_kib": memory_kib(args.pid),
              "base_rss_kib": memory_kib(args.pid, "Rss:"),
              "base_threads": thread_count(args.pid), "steps": []}
    best = None
    for count in [n for n in LADDERS[args.attack] if n <= args.max]:
        attack.wanted = count
        peak = 0
        # Open the step's connections, then let the attack run.
        # Past the memory cap the step ends at once (and the ramp after it).
        cap = args.memory_cap_mib * 1024
        deadline = time.monotonic() + SETTLE[args.attack] + 30
        while (len(attack.connections) < count and time.monotonic() < deadline
               and peak <= cap):
            attack.run(0.05)
            peak = max(peak, memory_kib(args.pid))
        settle_end = time.monotonic() + SETTLE[args.attack]
        while time.monotonic() < settle_end and peak <= cap:
            attack.run(0.5)
            peak = max(peak, memory_kib(args.pid))
        outcome = {}
        prober = threading.Thread(target=probe, args=(args.port, outcome))
        prober.start()
        while prober.is_alive():
            attack.run(0.1)
        prober.join()
        peak = max(peak, memory_kib(args.pid))
        step = {"count": count, "open": len(attack.connections), "ok": outcome["ok"],
                "probe_s": outcome["seconds"], "memory_kib": peak,
                "threads": thread_count(args.pid)}
        if args.attack in ("keepalive", "parallel-listing"):
            step["clients_served"] = len(attack.served)
        result["steps"].append(step)
        print(json.dumps(step), flush=True, file=sys.stderr)
        if not outcome["ok"]:
            result["failed_at"] = count
            break
        best = step
        if peak > cap:
            result["stopped"] = f"memory above {args.memory_cap_mib} MiB"
            break
        if memory_kib(args.pid) == 0:
            result["stopped"] = "server gone"
            break
    attack.close_all()
    result["best"] = best
    ended = time.monotonic()
    while True:
        rss = memory_kib(args.pid, "Rss:")
        waited = time.monotonic() - ended
        if rss <= 2 * result["base_rss_kib"] or waited >= args.after:
            break
        time.sleep(min(1.0, args.after - waited))
    result["after_s"] = round(time.monotonic() - ended)
    result["after_kib"] = memory_kib(args.pid)
    result["after_rss_kib"] = rss
    result["after_threads"] = thread_count(args.pid)
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
