#!/usr/bin/python3
"""Port forwarding end to end against a private sshd (peer-sshdfwd.sh).

    portfwd_live.py PROBE [RUNNER]

PROBE is portfwd_probe (RUNNER, e.g. scripts/wine-run, runs the Win32 one
under Wine). It logs in as the test account with a local, a dynamic and a
remote forwarding. Then, with independent clients: curl fetches a file
from a loopback HTTP server through the local port and through the SOCKS
port (--socks4a, --socks5, --socks5-hostname); nc on the server's side
reaches our local destination through the remote port; a SOCKS client
sending garbage is answered and dropped while the session goes on; the
remote forwarding is removed in mid-session and sshd's log shows
cancel-tcpip-forward.

Exits 77 (skipped) without root, the test account or the peer.
"""
import hashlib
import http.server
import os
import pwd
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


class Probe:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, text=True, errors="replace")
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def wait_for(self, text, timeout=30):
        """Waits for a line equal to `text` (or, for a callable, one it accepts)."""
        ok = text if callable(text) else (lambda l: l == text)
        for line in self.seen:
            if ok(line):
                return line
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            print("  probe| " + line, flush=True)
            self.seen.append(line)
            if line.startswith("fatal: "):
                fail("the session failed: " + line)
            if ok(line):
                return line
        fail("no line %r from the probe" % (text if not callable(text) else "matching"))


def serve_http(root):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=root, **k)

        def log_message(self, *a):
            pass

        def do_POST(self):
            # The digest of what arrived: uploads check the way to the server.
            n = int(self.headers.get("Content-Length", "0"))
            body = b""
            while len(body) < n:
                chunk = self.rfile.read(n - len(body))
                if not chunk:
                    break
                body += chunk
            answer = hashlib.sha256(body).hexdigest().encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def serve_reply(port):
    """The local destination of the remote forwarding: answers one line."""
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", port))
    ls.listen(4)

    def run():
        while True:
            c, _ = ls.accept()
            data = b""
            while not data.endswith(b"\n"):
                chunk = c.recv(100)
                if not chunk:
                    break
                data += chunk
            c.sendall(b"pong:" + data)
            c.close()

    threading.Thread(target=run, daemon=True).start()
    return ls


def serve_echo():
    """A local destination that echoes what it reads."""
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(4)

    def one(c):
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            c.sendall(chunk)
        c.close()

    def run():
        while True:
            c, _ = ls.accept()
            threading.Thread(target=one, args=(c,), daemon=True).start()

    threading.Thread(target=run, daemon=True).start()
    return ls.getsockname()[1]


def curl(*args):
    r = subprocess.run(["curl", "-sS", "--max-time", "20", *args], capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


def main():
    if os.geteuid() != 0:
        print("skipped: needs root")
        return SKIP
    try:
        pwd.getpwnam("morvatest")
    except KeyError:
        print("skipped: needs the test account (run under scripts/test-servers.sh)")
        return SKIP
    sshd_port = os.environ.get("MORVA_PEER_SSHDFWD")
    sshd_log = os.environ.get("MORVA_PEER_SSHDFWD_LOG")
    if not sshd_port:
        print("skipped: run under run-with-peers.sh \"sshdfwd\"")
        return SKIP

    root = tempfile.mkdtemp(prefix="morva-fwd-")
    os.chmod(root, 0o755)
    body = "forwarded file %d\n" % os.getpid()
    with open(os.path.join(root, "file.txt"), "w") as f:
        f.write(body)
    # Several megabytes each way: far more than a channel window, so flow
    # control in both directions decides whether they arrive whole.
    big = os.urandom(3 << 20)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.write(big)
    big_digest = hashlib.sha256(big).hexdigest()
    http_srv = serve_http(root)
    http_port = http_srv.server_address[1]
    dest_port = free_port()
    serve_reply(dest_port)
    echo_port = serve_echo()
    lport, dport, rport, eport = free_port(), free_port(), free_port(), free_port()

    kept = "L%d=localhost:%d,D%d,R%d=127.0.0.1:%d," % (lport, http_port, dport, eport, echo_port)
    fwds = kept + "R%d=localhost:%d," % (rport, dest_port)
    argv = sys.argv[2:] + [sys.argv[1], "127.0.0.1", sshd_port, "morvatest", "morva-test-pw", fwds]
    probe = Probe(argv)
    try:
        ctl = int(probe.wait_for(lambda l: l.startswith("control: ")).split()[1])
        probe.wait_for("event: Access granted")
        probe.wait_for("event: Local port %d forwarding to localhost:%d" % (lport, http_port))
        probe.wait_for("event: Local port %d SOCKS dynamic forwarding" % dport)
        probe.wait_for("event: Requesting remote port %d forward to localhost:%d" % (rport, dest_port))
        probe.wait_for("event: Remote port forwarding from %d enabled" % rport)

        url = "http://localhost:%d/file.txt" % http_port
        code, out, err = curl("http://127.0.0.1:%d/file.txt" % lport, "-H", "Host: localhost")
        if code != 0 or out != body:
            fail("local forwarding: curl %d %r %r" % (code, out, err))
        print("ok: curl through the local forwarding", flush=True)
        for opt in ("--socks4a", "--socks5", "--socks5-hostname"):
            target = url if opt != "--socks5" else "http://127.0.0.1:%d/file.txt" % http_port
            code, out, err = curl(opt, "127.0.0.1:%d" % dport, target)
            if code != 0 or out != body:
                fail("dynamic forwarding %s: curl %d %r %r" % (opt, code, out, err))
            print("ok: curl %s through the dynamic forwarding" % opt, flush=True)

        out_file = os.path.join(root, "download")
        for via in ([], ["--socks5-hostname", "127.0.0.1:%d" % dport]):
            target = ("http://127.0.0.1:%d/big.bin" % lport if not via
                      else "http://localhost:%d/big.bin" % http_port)
            code, _, err = curl(*via, "-o", out_file, target)
            with open(out_file, "rb") as f:
                got = hashlib.sha256(f.read()).hexdigest()
            if code != 0 or got != big_digest:
                fail("big download %r: curl %d %r" % (via, code, err))
            code, out, err = curl(*via, "--data-binary", "@" + os.path.join(root, "big.bin"),
                                  "-H", "Content-Type: application/octet-stream",
                                  target.replace("big.bin", "upload"))
            if code != 0 or out != big_digest:
                fail("big upload %r: curl %d %r %r" % (via, code, out[:100], err))
        print("ok: 3 MB each way through the local and the dynamic forwarding", flush=True)

        # Garbage on the SOCKS port: the failure reply, that connection
        # closed, the session unharmed.
        for garbage, reply in ((b"\x04\x02\x00\x50\x7f\x00\x00\x01\x00", b"\x00\x5b" + b"\0" * 6),
                               (b"\x05\x01\x02", b"\x05\xff"),
                               (b"GET / HTTP/1.0\r\n\r\n", b"")):
            s = socket.create_connection(("127.0.0.1", dport), 10)
            s.sendall(garbage)
            got = b""
            s.settimeout(10)
            while True:
                chunk = s.recv(100)
                if not chunk:
                    break
                got += chunk
            s.close()
            if got != reply:
                fail("SOCKS garbage %r answered %r" % (garbage, got))
        print("ok: SOCKS garbage answered and dropped", flush=True)

        r = subprocess.run(["nc", "-w", "10", "127.0.0.1", str(rport)], input=b"ping\n",
                           capture_output=True, timeout=30)
        if r.stdout != b"pong:ping\n":
            fail("remote forwarding: nc got %r %r" % (r.stdout, r.stderr))
        print("ok: nc through the remote forwarding", flush=True)
        probe.wait_for("event: Forwarded port opened successfully")

        # Megabytes through a remote forwarding and back.
        probe.wait_for("event: Remote port forwarding from %d enabled" % eport)
        blob = os.urandom(2 << 20)
        s = socket.create_connection(("127.0.0.1", eport), 10)
        threading.Thread(target=s.sendall, args=(blob,), daemon=True).start()
        got = b""
        s.settimeout(30)
        while len(got) < len(blob):
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        s.close()
        if got != blob:
            fail("remote forwarding echo: %d of %d bytes, equal %s" % (len(got), len(blob),
                                                                     got == blob[:len(got)]))
        print("ok: 2 MB through a remote forwarding and back", flush=True)

        # The session still works after all that.
        code, out, err = curl("--socks5-hostname", "127.0.0.1:%d" % dport, url)
        if code != 0 or out != body:
            fail("dynamic forwarding after the rest: %d %r" % (code, err))

        # Mid-session: the remote forwarding goes, the others stay.
        c = socket.create_connection(("127.0.0.1", ctl), 10)
        c.sendall(("set %s\n" % kept).encode())
        probe.wait_for("applied")
        probe.wait_for("event: Cancelling remote port forwarding from %d to localhost:%d"
                       % (rport, dest_port))
        for _ in range(100):
            with open(sshd_log, errors="replace") as f:
                if "cancel-tcpip-forward" in f.read():
                    break
            time.sleep(0.1)
        else:
            fail("sshd's log shows no cancel-tcpip-forward")
        print("ok: sshd's log shows cancel-tcpip-forward", flush=True)
        for _ in range(50):
            try:
                socket.create_connection(("127.0.0.1", rport), 2).close()
                time.sleep(0.1)
            except OSError:
                break
        else:
            fail("the server still listens on the cancelled port")
        kept_remote = "event: Cancelling remote port forwarding from %d " % eport
        if any(l.startswith("event: Cancelling local") or l.startswith("event: Cancelling dynamic")
               or l.startswith(kept_remote) for l in probe.seen):
            fail("an unchanged forwarding was cancelled")
        code, out, err = curl("http://127.0.0.1:%d/file.txt" % lport, "-H", "Host: localhost")
        if code != 0 or out != body:
            fail("local forwarding after the change: %d %r" % (code, err))
        print("ok: forwarding removed in mid-session, the rest kept", flush=True)

        c.sendall(b"quit\n")
        probe.wait_for("exit: 0")
        c.close()
        probe.proc.wait(timeout=30)
        if probe.proc.returncode != 0:
            fail("probe exit code %d" % probe.proc.returncode)
    finally:
        if probe.proc.poll() is None:
            probe.proc.kill()
        http_srv.shutdown()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
