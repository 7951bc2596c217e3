#!/usr/bin/env python3
"""A window process of the bus written apart from ours: it publishes a peer
file, answers ping and views, and answers take after a delay.
usage: slow_peer.py <bus folder> <label> <take delay s> <log file>"""
import json, os, secrets, socket, sys, threading, time

folder, label, delay, log = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
token = secrets.token_hex(24)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
port = server.getsockname()[1]
entry = json.dumps({"pid": os.getpid(), "port": port, "token": token, "folder": None, "label": label},
                   separators=(",", ":"))
tmp = os.path.join(folder, "%d.json.tmp" % os.getpid())
fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, entry.encode())
os.close(fd)
os.rename(tmp, os.path.join(folder, "%d.json" % os.getpid()))


def answer(conn):
    data = b""
    while b"\n" not in data:
        chunk = conn.recv(1 << 20)
        if not chunk:
            return
        data += chunk
    request = json.loads(data.split(b"\n")[0])
    if request.get("token") != token:
        return
    op = request.get("op")
    if op == "ping":
        reply = {"ok": True}
    elif op == "views":
        reply = {"active": 0, "label": label, "views": [{"key": "main", "x": 5000, "y": 5000, "w": 10, "h": 10}]}
    elif op == "take":
        with open(log, "a") as f:
            f.write(json.dumps(request["tab"]) + "\n")
        time.sleep(delay)
        reply = {"ok": True}
    else:
        reply = {}
    try:
        conn.sendall((json.dumps(reply) + "\n").encode())
    except OSError:
        pass


while True:
    conn, _ = server.accept()
    threading.Thread(target=lambda c=conn: (answer(c), c.close()), daemon=True).start()
