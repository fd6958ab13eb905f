#!/usr/bin/python3
"""Independent reckoning of an SSH-2 exchange hash and its derived keys
(RFC 4253 7.2 and 8, RFC 4419 3), from the values a test recorded.

stdin: lines "name hex" for hash (sha1|sha256), vc, vs, ic, is, ks, e, f, k
and, for group exchange, min, n, max, p, g; optional sid (else H) and
omitk (1 leaves K out of the derivation). Numbers are big-endian hex.
stdout: "H hex", then "A hex" .. "F hex" (two hash blocks each).
"""
import hashlib
import struct
import sys

v = {}
for line in sys.stdin:
    parts = line.split()
    if len(parts) == 2:
        v[parts[0]] = parts[1]
    elif len(parts) == 1:
        v[parts[0]] = ""

H = getattr(hashlib, v["hash"])


def string(b):
    return struct.pack(">I", len(b)) + b


def mpint(hexval):
    n = int(hexval, 16) if hexval else 0
    if n == 0:
        return string(b"")
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    if b[0] & 0x80:
        b = b"\0" + b
    return string(b)


def raw(name):
    return bytes.fromhex(v[name])


data = string(raw("vc")) + string(raw("vs")) + string(raw("ic")) + string(raw("is")) + string(raw("ks"))
if "p" in v:
    data += struct.pack(">III", int(v["min"]), int(v["n"]), int(v["max"]))
    data += mpint(v["p"]) + mpint(v["g"])
data += mpint(v["e"]) + mpint(v["f"]) + mpint(v["k"])
h = H(data).digest()
print("H", h.hex())
sid = raw("sid") if "sid" in v else h
kk = b"" if v.get("omitk") == "1" else mpint(v["k"])
for x in "ABCDEF":
    b1 = H(kk + h + x.encode() + sid).digest()
    b2 = H(kk + h + b1).digest()
    print(x, (b1 + b2).hex())
