#!/usr/bin/python3
"""A scripted SSH-2 server for mlkem768x25519-sha256, which no server here
speaks (OpenSSH has it from 9.9 on).

Its ML-KEM side is an independent implementation's: the first full row of
tests/crypto/mlkem768_vectors.h, made with npm's @noble/post-quantum. The
client under test draws that row's seeds d and z for its key pair, so its
encapsulation key must equal the row's ek (checked here), and the peer
answers with the row's ciphertext and shared secret. The X25519 half, the
Ed25519 host key, aes128-ctr and hmac-sha2-256 come from Python's
cryptography; the exchange hash and keys are reckoned here with K as a
string (SHA-256 of the two secrets), as OpenSSH does.

  --short-reply   send the reply one byte short (the client must refuse it)
  --tamper        flip a bit of the ciphertext: the client's decapsulation
                  rejects implicitly, its K differs, and the signature over
                  our exchange hash must fail on its side

After NEWKEYS it reads the client's first encrypted packet (so its keys
match ours), prints "got service request", answers with a DISCONNECT
"scripted peer done" and exits. It prints the port on its first line.
"""
import argparse
import hashlib
import os
import re
import socket
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from strict_kex_peer import Conn, string, u32  # noqa: E402

EK_LEN, CT_LEN = 1184, 1088


def vector(path):
    hexes = re.findall(r'"([0-9a-f]+)"', open(path).read())
    d, z, m, ek, dk, ct, ss, rej = hexes[:8]
    if len(ek) != 2 * EK_LEN or len(ct) != 2 * CT_LEN:
        raise ValueError("the first vector row is not a full one")
    return bytes.fromhex(ek), bytes.fromhex(ct), bytes.fromhex(ss), bytes.fromhex(rej)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vectors", required=True)
    ap.add_argument("--short-reply", action="store_true")
    ap.add_argument("--tamper", action="store_true")
    args = ap.parse_args()
    ek, ct, ss, _ = vector(args.vectors)

    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    print(ls.getsockname()[1], flush=True)
    ls.settimeout(30)
    sock, _ = ls.accept()
    sock.settimeout(30)
    c = Conn(sock)

    v_s = b"SSH-2.0-ScriptedMlkemPeer_1.0"
    sock.sendall(v_s + b"\r\n")
    v_c = c.line()
    while not v_c.startswith(b"SSH-"):
        v_c = c.line()

    i_s = (bytes([20]) + os.urandom(16) + string("mlkem768x25519-sha256") +
           string("ssh-ed25519") + string("aes128-ctr") * 2 + string("hmac-sha2-256") * 2 +
           string("none") * 2 + string("") * 2 + b"\0" + u32(0))
    c.send(i_s)
    i_c = c.read()
    if i_c[0] != 20:
        raise ValueError("expected KEXINIT, got %d" % i_c[0])

    init = c.read()
    if init[0] != 30:
        raise ValueError("expected KEX_ECDH_INIT, got %d" % init[0])
    n = struct.unpack(">I", init[1:5])[0]
    q_c = init[5:5 + n]
    if n != EK_LEN + 32:
        raise ValueError("client value has %d bytes" % n)
    print("client ek matches the oracle's: %s" % (q_c[:EK_LEN] == ek), flush=True)
    eph = x25519.X25519PrivateKey.generate()
    x_pub = eph.public_key().public_bytes(serialization.Encoding.Raw,
                                          serialization.PublicFormat.Raw)
    x_ss = eph.exchange(x25519.X25519PublicKey.from_public_bytes(q_c[EK_LEN:]))
    sent_ct = bytearray(ct)
    if args.tamper:
        sent_ct[100] ^= 0x04
    q_s = bytes(sent_ct) + x_pub
    if args.short_reply:
        q_s = q_s[:-1]
    k = string(hashlib.sha256(ss + x_ss).digest())
    host = ed25519.Ed25519PrivateKey.generate()
    host_pub = host.public_key().public_bytes(serialization.Encoding.Raw,
                                              serialization.PublicFormat.Raw)
    k_s = string("ssh-ed25519") + string(host_pub)
    h = hashlib.sha256(string(v_c) + string(v_s) + string(i_c) + string(i_s) + string(k_s) +
                       string(q_c) + string(q_s) + k).digest()
    sig = string("ssh-ed25519") + string(host.sign(h))
    c.send(bytes([31]) + string(k_s) + string(q_s) + string(sig))
    c.send(bytes([21]))
    nk = c.read()
    if nk[0] != 21:
        raise ValueError("expected NEWKEYS, got %d" % nk[0])
    c.finish(k, h)
    sock.close()


if __name__ == "__main__":
    try:
        main()
    except (EOFError, ValueError, OSError) as e:
        print("peer stopped: %s" % e, flush=True)
