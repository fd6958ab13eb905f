#!/usr/bin/env python3
"""Independent SSH AEAD packet encryption, from the cryptography package.

chacha20-poly1305@openssh.com is rebuilt here from OpenSSH's description of
it (two ChaCha20 keys; the length under the second, the packet and the
Poly1305 key under the first; the tag over both ciphertexts); the GCM
variants follow RFC 5647 (length in the clear as the additional data).

Each input line: NAME KEY_HEX IV_HEX SEQ PACKET_HEX, where PACKET_HEX is the
plain packet including its 4-byte length. Each output line is the wire form
followed by the tag, in hex.
"""
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.poly1305 import Poly1305


def chacha(key, counter, seq, data):
    # The original ChaCha20: a 64-bit little-endian block counter, then the
    # 64-bit nonce, here the sequence number big-endian.
    nonce = counter.to_bytes(8, "little") + seq.to_bytes(8, "big")
    return Cipher(algorithms.ChaCha20(key, nonce), None).encryptor().update(data)


def chacha_poly(key, seq, packet):
    main, header = key[:32], key[32:64]
    enc_len = chacha(header, 0, seq, packet[:4])
    poly_key = chacha(main, 0, seq, bytes(32))
    enc_body = chacha(main, 1, seq, packet[4:])
    tag = Poly1305.generate_tag(poly_key, enc_len + enc_body)
    return enc_len + enc_body + tag


def gcm(key, iv, packet):
    return packet[:4] + AESGCM(key).encrypt(iv, packet[4:], packet[:4])


for line in sys.stdin:
    name, key, iv, seq, packet = line.split()
    key, iv, packet = bytes.fromhex(key), bytes.fromhex(iv), bytes.fromhex(packet)
    if name == "chacha20-poly1305@openssh.com":
        out = chacha_poly(key, int(seq), packet)
    else:
        out = gcm(key, iv, packet)
    print(out.hex(), flush=True)
