"""Two builds of the program over one awkward share: their answers to
listings and searches, compared byte for byte under several locales and time
zones (the Date header left out). For work on the listing's speed, whose page
must stay the same.

    python3 bench/compare_listings.py OLD_BINARY NEW_BINARY

Needs localedef (Debian's locales package) for the locales it compiles
into its scratch folder. Exits non-zero when any answer differs."""
import os, socket, subprocess, sys, tempfile, time, shutil, random
from pathlib import Path

old, new = sys.argv[1], sys.argv[2]
work = Path(tempfile.mkdtemp(prefix="ferrova-compare-"))
share = work / "share"
share.mkdir(parents=True)
locales = work / "locales"
locales.mkdir()
for name in ["de_DE", "en_US", "zh_CN", "fi_FI", "ar_SA"]:
    subprocess.run(["localedef", "-i", name, "-f", "UTF-8", str(locales / f"{name}.UTF-8")],
                   check=True, capture_output=True, timeout=120)
random.seed(7)
names = ["Tom & Jerry.mp4", "<b>\"x\"<_b>.html", "hash#name.txt", "what?.PDF", "per%cent.txt",
         "plus+sign.Docx", "back\\slash.txt", " lead.txt", "trail.txt ", "  ", "a  b.txt",
         "\tTab", "line\nbreak.txt", "del\x7f.txt", "报告.pdf", "emoji😀.JSON", ".profile",
         "Makefile", "notes.", "archive.tar.gz", "x.<i>", "UPPER.JPEG", "mixed.HtMl", "a.htm",
         "longextension.abcdefghij", "dot.ps", "eps.PS", "f.docxx", "f.xlsx", "f.ExE", "f.",
         "'single'.txt", "a/b".replace("/", "_"), "é.txt", "\u3000wide\u3000.txt"]
sizes = [0, 1, 104857, 104858, 262144, 786432, 1048576, 1310720, 1572864, 123456789,
         10 * 2**30, 2**40 + 12345, 2**43 + 7]
times = [0, 86400 * 365 * 30, 1700000000, 1711929600, 1711933200, 1700006400, 2**31 + 5, 4102444800]
for i, name in enumerate(names):
    p = share / name
    with open(p, "wb") as f:
        f.truncate(sizes[i % len(sizes)])
    t = times[i % len(times)] + (i * 3671 if i % 3 else 0)
    os.utime(p, (t, t))
for i in range(300):
    p = share / f"many {i:03d} & co.{['txt','pdf','jpg','dat','PNG'][i%5]}"
    with open(p, "wb") as f:
        f.truncate(random.choice(sizes[:10]) + i)
    t = 1600000000 + i * 86413 * (1 if i % 2 else 7)
    os.utime(p, (t, t))
for folder in ["docs", " lead dir", "trail dir ", "R&D #2", "\tevil", ".hidden", "sub/inner", "报告"]:
    (share / folder).mkdir(parents=True, exist_ok=True)
    (share / folder / "inside & out.txt").write_bytes(b"x" * 1000)
os.symlink(share / "docs", share / "to-docs")
os.symlink(share / "Makefile", share / "to-file")
os.symlink(share / "missing", share / "broken")
os.symlink(share / ".gone", share / ".hidden-broken")
os.mkfifo(share / "pipe")
os.utime(share / "docs", (1711929600, 1711929600))

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def get(port, target):
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        out = b""
        while True:
            c = s.recv(1 << 20)
            if not c: break
            out += c
    head, _, body = out.partition(b"\r\n\r\n")
    head = b"\r\n".join(l for l in head.split(b"\r\n") if not l.lower().startswith(b"date:"))
    return head, body

targets = ["/", "/docs", "/docs/", "//docs", "/%20lead%20dir", "/trail%20dir%20", "/R%26D%20%232",
           "/%09evil", "/.hidden", "/sub", "/sub/inner", "/to-docs", "/%E6%8A%A5%E5%91%8A",
           "/SEARCH?q=", "/SEARCH?q=a", "/SEARCH?q=txt", "/SEARCH?q=+", "/SEARCH/docs?q=out",
           "/SEARCH?q=many+co", "/nothing", "/SEARCH?q=%26"]
envs = [{"TZ": "UTC", "LC_ALL": "C.UTF-8"}, {"TZ": "Europe/Berlin", "LC_ALL": "de_DE.UTF-8"},
        {"TZ": "America/New_York", "LC_ALL": "en_US.UTF-8"}, {"TZ": "Asia/Shanghai", "LC_ALL": "zh_CN.UTF-8"},
        {"TZ": "Europe/Helsinki", "LC_ALL": "fi_FI.UTF-8"}, {"TZ": "Asia/Riyadh", "LC_ALL": "ar_SA.UTF-8"}]
compared = differ = 0
for env in envs:
    bodies = []
    for binary in (old, new):
        exe = work / ("exe-" + str(len(bodies)))
        exe.mkdir(exist_ok=True)
        shutil.copy2(binary, exe / "ferrova")
        (work / "temp").mkdir(exist_ok=True)
        port = free_port()
        e = dict(os.environ, TEMP=str(work / "temp"), LOCPATH=str(locales), **env)
        proc = subprocess.Popen([str(exe / "ferrova"), f"path={share}", f"port={port}"], cwd=exe, env=e,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close(); break
                except OSError:
                    time.sleep(0.05)
            bodies.append({t: get(port, t) for t in targets})
        finally:
            proc.terminate(); proc.wait(timeout=10)
    for t in targets:
        compared += 1
        if bodies[0][t] != bodies[1][t]:
            differ += 1
            print("DIFFER", env, t)
    print(env, "rows on /:", bodies[1]["/"][1].count(b"<tr><td>"), "bytes:", len(bodies[1]["/"][1]))
print(f"{compared} answers compared, {differ} differ")
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if differ else 0)
