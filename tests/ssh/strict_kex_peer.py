#!/usr/bin/python3
"""A scripted SSH-2 server for the strict key-exchange tests.

It speaks just enough of RFC 4253 with curve25519-sha256 (RFC 8731), an
Ed25519 host key (RFC 8709), aes128-ctr and hmac-sha2-256 to take one
client through its first key exchange, and it can misbehave on request:

  --strict         offer kex-strict-s-v00@openssh.com (OpenSSH's PROTOCOL)
  --ignore-before-newkeys
                   send an IGNORE between the exchange reply and NEWKEYS
  --ignore-first   send an IGNORE before KEXINIT

After NEWKEYS it reads the client's first encrypted packet (checking its
MAC with the sequence number strict mode implies), prints
"got service request" when it is SERVICE_REQUEST, answers with a DISCONNECT
"scripted peer done", and exits. It listens on 127.0.0.1, prints the port
on the first line of its output and serves one connection.
"""
import argparse
import hashlib
import hmac
import os
import socket
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def u32(n):
    return struct.pack(">I", n)


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def mpint(b):
    b = b.lstrip(b"\0")
    if b and b[0] & 0x80:
        b = b"\0" + b
    return string(b)


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.seq_in = 0
        self.seq_out = 0
        self.enc_out = self.enc_in = None
        self.mac_out = self.mac_in = None

    def recv_exact(self, n):
        while len(self.buf) < n:
            d = self.sock.recv(65536)
            if not d:
                raise EOFError("client closed")
            self.buf += d
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def line(self):
        while b"\n" not in self.buf:
            d = self.sock.recv(65536)
            if not d:
                raise EOFError("client closed")
            self.buf += d
        i = self.buf.index(b"\n")
        out, self.buf = self.buf[:i], self.buf[i + 1:]
        return out.rstrip(b"\r")

    def send(self, payload):
        block = 16 if self.enc_out else 8
        pad = 4
        while (5 + len(payload) + pad) % block:
            pad += 1
        rec = u32(1 + len(payload) + pad) + bytes([pad]) + payload + os.urandom(pad)
        mac = b""
        if self.mac_out:
            mac = hmac.new(self.mac_out, u32(self.seq_out) + rec, hashlib.sha256).digest()
        if self.enc_out:
            rec = self.enc_out.update(rec)
        self.sock.sendall(rec + mac)
        self.seq_out = (self.seq_out + 1) & 0xFFFFFFFF

    def read(self):
        block = 16 if self.enc_in else 8
        first = self.recv_exact(block)
        if self.enc_in:
            first = self.enc_in.update(first)
        length = struct.unpack(">I", first[:4])[0]
        if length > 35000:
            raise ValueError("bad length")
        rest = self.recv_exact(length + 4 - block)
        if self.enc_in:
            rest = self.enc_in.update(rest)
        rec = first + rest
        if self.mac_in:
            got = self.recv_exact(32)
            want = hmac.new(self.mac_in, u32(self.seq_in) + rec, hashlib.sha256).digest()
            if not hmac.compare_digest(got, want):
                raise ValueError("MAC mismatch at sequence number %d" % self.seq_in)
        self.seq_in = (self.seq_in + 1) & 0xFFFFFFFF
        pad = rec[4]
        return rec[5:4 + length - pad]

    def finish(self, k, h):
        """After NEWKEYS: takes the aes128-ctr and hmac-sha2-256 keys from the
        shared secret k (as encoded in the hash) and the exchange hash h,
        reads the client's first encrypted packet and says goodbye."""
        def derive(letter, n):
            return hashlib.sha256(k + h + letter + h).digest()[:n]

        self.enc_in = Cipher(algorithms.AES(derive(b"C", 16)),
                             modes.CTR(derive(b"A", 16))).decryptor()
        self.mac_in = derive(b"E", 32)
        self.enc_out = Cipher(algorithms.AES(derive(b"D", 16)),
                              modes.CTR(derive(b"B", 16))).encryptor()
        self.mac_out = derive(b"F", 32)
        try:
            p = self.read()
        except (EOFError, ValueError, OSError) as e:
            print("after NEWKEYS: %s" % e, flush=True)
            return
        if p[0] == 5:
            print("got service request", flush=True)
        self.send(bytes([1]) + u32(11) + string("scripted peer done") + string("en"))


def name_lists(payload):
    pos = 17
    lists = []
    for _ in range(10):
        n = struct.unpack(">I", payload[pos:pos + 4])[0]
        lists.append(payload[pos + 4:pos + 4 + n].decode())
        pos += 4 + n
    return lists


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--strict", action="store_true")
    ap.add_argument("--ignore-before-newkeys", action="store_true")
    ap.add_argument("--ignore-first", action="store_true")
    args = ap.parse_args()

    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    print(ls.getsockname()[1], flush=True)
    ls.settimeout(30)
    sock, _ = ls.accept()
    sock.settimeout(30)
    c = Conn(sock)

    v_s = b"SSH-2.0-ScriptedStrictPeer_1.0"
    sock.sendall(v_s + b"\r\n")
    v_c = c.line()
    while not v_c.startswith(b"SSH-"):
        v_c = c.line()

    kex = "curve25519-sha256" + (",kex-strict-s-v00@openssh.com" if args.strict else "")
    i_s = (bytes([20]) + os.urandom(16) + string(kex) + string("ssh-ed25519") +
           string("aes128-ctr") * 2 + string("hmac-sha2-256") * 2 + string("none") * 2 +
           string("") * 2 + b"\0" + u32(0))
    if args.ignore_first:
        c.send(bytes([2]) + string(b"before kexinit"))
    c.send(i_s)
    i_c = c.read()
    if i_c[0] != 20:
        raise ValueError("expected KEXINIT, got %d" % i_c[0])
    client_strict = "kex-strict-c-v00@openssh.com" in name_lists(i_c)[0].split(",")
    strict = args.strict and client_strict
    print("client offers strict: %s" % client_strict, flush=True)

    init = c.read()
    if init[0] != 30:
        raise ValueError("expected KEX_ECDH_INIT, got %d" % init[0])
    q_c = init[5:5 + struct.unpack(">I", init[1:5])[0]]
    eph = x25519.X25519PrivateKey.generate()
    q_s = eph.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    k = mpint(eph.exchange(x25519.X25519PublicKey.from_public_bytes(q_c)))
    host = ed25519.Ed25519PrivateKey.generate()
    host_pub = host.public_key().public_bytes(serialization.Encoding.Raw,
                                              serialization.PublicFormat.Raw)
    k_s = string("ssh-ed25519") + string(host_pub)
    h = hashlib.sha256(string(v_c) + string(v_s) + string(i_c) + string(i_s) + string(k_s) +
                       string(q_c) + string(q_s) + k).digest()
    sig = string("ssh-ed25519") + string(host.sign(h))
    c.send(bytes([31]) + string(k_s) + string(q_s) + string(sig))
    if args.ignore_before_newkeys:
        c.send(bytes([2]) + string(b"slipped in"))
    c.send(bytes([21]))
    if strict:
        c.seq_out = 0
    nk = c.read()
    if nk[0] != 21:
        raise ValueError("expected NEWKEYS, got %d" % nk[0])
    if strict:
        c.seq_in = 0
    c.finish(k, h)
    sock.close()


if __name__ == "__main__":
    try:
        main()
    except (EOFError, ValueError, OSError) as e:
        print("peer stopped: %s" % e, flush=True)
