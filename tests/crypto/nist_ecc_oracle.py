#!/usr/bin/env python3
# Oracle for the NIST-curve tests, from the cryptography package: one
# request per input line, one answer per output line.
#   keygen CURVE D            -> the point D*G, 04||X||Y in hex
#   sign CURVE D MSG          -> "R S" (hex), a signature by the package
#   verify CURVE POINT MSG R S -> 1 or 0
#   ecdh CURVE D POINT        -> the shared x in hex, or "invalid"
#   point CURVE POINT         -> 1 when the package accepts the point, else 0
# Values are hex; MSG may be "-" for the empty message.
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature, encode_dss_signature)

CURVES = {
    "nistp256": (ec.SECP256R1(), hashes.SHA256, 32),
    "nistp384": (ec.SECP384R1(), hashes.SHA384, 48),
    "nistp521": (ec.SECP521R1(), hashes.SHA512, 66),
}


def msg_of(h):
    return b"" if h == "-" else bytes.fromhex(h)


def load_point(curve, h):
    return ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes.fromhex(h))


def answer(words):
    curve, hash_cls, size = CURVES[words[1]]
    op = words[0]
    if op == "keygen":
        key = ec.derive_private_key(int(words[2], 16), curve)
        n = key.public_key().public_numbers()
        return "04" + n.x.to_bytes(size, "big").hex() + n.y.to_bytes(size, "big").hex()
    if op == "sign":
        key = ec.derive_private_key(int(words[2], 16), curve)
        r, s = decode_dss_signature(key.sign(msg_of(words[3]), ec.ECDSA(hash_cls())))
        return r.to_bytes(size, "big").hex() + " " + s.to_bytes(size, "big").hex()
    if op == "verify":
        pub = load_point(curve, words[2])
        sig = encode_dss_signature(int(words[4], 16), int(words[5], 16))
        try:
            pub.verify(sig, msg_of(words[3]), ec.ECDSA(hash_cls()))
            return "1"
        except InvalidSignature:
            return "0"
    if op == "ecdh":
        key = ec.derive_private_key(int(words[2], 16), curve)
        try:
            peer = load_point(curve, words[3])
        except ValueError:
            return "invalid"
        return key.exchange(ec.ECDH(), peer).hex()
    if op == "point":
        try:
            load_point(curve, words[2])
            return "1"
        except ValueError:
            return "0"
    raise SystemExit("unknown request " + op)


def main():
    out = []
    for line in sys.stdin:
        words = line.split()
        if words:
            out.append(answer(words))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
