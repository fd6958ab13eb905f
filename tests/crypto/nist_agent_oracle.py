#!/usr/bin/env python3
# OpenSSH's ssh-keygen and ssh-agent as the peer for the ECDSA key forms:
# for each curve, a key made by ssh-keygen and one given on standard input
# in the agent's key order (hex, one line per curve: "CURVE KEYDATA"), both
# loaded into a private ssh-agent, which signs DATA with each. Prints per
# curve: "CURVE PUBBLOB_KEYGEN SIG_KEYGEN PUBBLOB_OURS SIG_OURS" (hex).
import base64
import os
import socket
import struct
import subprocess
import sys
import tempfile

DATA = b"morva agent oracle"
printed = set()  # the blobs already reported


def ssh_string(b):
    return struct.pack(">I", len(b)) + b


def read_string(buf, at):
    (n,) = struct.unpack(">I", buf[at:at + 4])
    return buf[at + 4:at + 4 + n], at + 4 + n


def request(sock_path, msg):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(sock_path)
        s.sendall(struct.pack(">I", len(msg)) + msg)
        head = b""
        while len(head) < 4:
            head += s.recv(4 - len(head))
        (n,) = struct.unpack(">I", head)
        body = b""
        while len(body) < n:
            body += s.recv(n - len(body))
        return body


def identities(sock_path):
    reply = request(sock_path, bytes([11]))
    assert reply[0] == 12, reply[:1]
    (count,) = struct.unpack(">I", reply[1:5])
    at, out = 5, []
    for _ in range(count):
        blob, at = read_string(reply, at)
        _, at = read_string(reply, at)
        out.append(blob)
    return out


def sign(sock_path, blob):
    reply = request(sock_path, bytes([13]) + ssh_string(blob) + ssh_string(DATA) + struct.pack(">I", 0))
    assert reply[0] == 14, reply[:1]
    sig, _ = read_string(reply, 1)
    return sig


def main():
    ours = {}
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2:
            ours[words[0]] = bytes.fromhex(words[1])
    with tempfile.TemporaryDirectory() as tmp:
        sock_path = os.path.join(tmp, "agent.sock")
        agent = subprocess.Popen(["ssh-agent", "-D", "-a", sock_path],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                if os.path.exists(sock_path):
                    break
                subprocess.run(["sleep", "0.05"])
            env = dict(os.environ, SSH_AUTH_SOCK=sock_path)
            for curve, bits in (("nistp256", 256), ("nistp384", 384), ("nistp521", 521)):
                key = os.path.join(tmp, "id_" + curve)
                subprocess.run(["ssh-keygen", "-q", "-t", "ecdsa", "-b", str(bits), "-N", "", "-f", key],
                               check=True, env=env)
                subprocess.run(["ssh-add", "-q", key], check=True, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                name = b"ecdsa-sha2-" + curve.encode()
                with open(key + ".pub") as f:
                    keygen_blob = base64.b64decode(f.read().split()[1])
                add = bytes([17]) + ssh_string(name) + ours[curve] + ssh_string(b"ours")
                reply = request(sock_path, add)
                assert reply == bytes([6]), reply
                blobs = identities(sock_path)
                assert keygen_blob in blobs
                ours_blob = [b for b in blobs if b != keygen_blob and b.startswith(ssh_string(name))
                             and b not in printed]
                assert len(ours_blob) == 1, len(ours_blob)
                printed.add(keygen_blob)
                printed.add(ours_blob[0])
                print(curve, keygen_blob.hex(), sign(sock_path, keygen_blob).hex(),
                      ours_blob[0].hex(), sign(sock_path, ours_blob[0]).hex())
        finally:
            agent.terminate()
            agent.wait()


if __name__ == "__main__":
    main()
