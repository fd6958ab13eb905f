#!/usr/bin/python3
"""echo_peer.py PORTFILE: a loopback echo server (port written to PORTFILE).
echo_peer.py --client PORT N: sends N bytes to PORT, reads them back, compares."""
import os
import socket
import sys
import threading


def serve(portfile):
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(8)
    with open(portfile + ".tmp", "w") as f:
        f.write("%d\n" % ls.getsockname()[1])
    os.rename(portfile + ".tmp", portfile)

    def echo(c):
        while True:
            d = c.recv(65536)
            if not d:
                break
            c.sendall(d)
        c.close()
    while True:
        c, _ = ls.accept()
        threading.Thread(target=echo, args=(c,), daemon=True).start()


def client(port, n):
    data = os.urandom(n)
    s = None
    for _ in range(50):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=20)
            break
        except OSError:
            import time
            time.sleep(0.1)
    if s is None:
        print("cannot connect")
        return 1
    t = threading.Thread(target=s.sendall, args=(data,))
    t.start()
    got = b""
    while len(got) < n:
        d = s.recv(65536)
        if not d:
            break
        got += d
    t.join()
    s.close()
    if got != data:
        print("echo mismatch: %d of %d bytes" % (len(got), n))
        return 1
    print("echoed %d" % n)
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--client":
        sys.exit(client(int(sys.argv[2]), int(sys.argv[3])))
    serve(sys.argv[1])
