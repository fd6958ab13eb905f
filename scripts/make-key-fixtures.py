#!/usr/bin/env python3
"""Writes the private-key fixtures of tests/data/keys from keys that OpenSSL
makes (through Python's cryptography package).

The program only reads key files, so this is our own writer of the formats it
reads: the SSH-1 RSA key file (plain and triple-DES), and the native SSH-2
text format, versions 1 and 2, RSA and DSA, plain and AES-256-CBC, with the
MAC and hash rules of each version. Beside them it writes each key in PEM
form and its OpenSSH public key as `ssh-keygen -y` prints it (the oracle the
tests compare our public blobs with), an OpenSSH-format and an ssh.com-style
file for format recognition, and a few broken files whose damage needs the
key material to make (a MAC that is valid over an inconsistent key, an SSH-1
key with p < q).

Usage: scripts/make-key-fixtures.py [OUTDIR]   (default tests/data/keys)
Every run makes new keys; commit the whole directory afterwards.
"""
import base64
import hashlib
import hmac
import os
import stat
import subprocess
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dsa, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES

PASSPHRASE = b"correct horse battery staple"
MAC_LABEL = b"halde-private-key-file-mac-key"
assert len(MAC_LABEL) == 30


# ---- encodings ------------------------------------------------------------

def u32(n):
    return n.to_bytes(4, "big")


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def mpint(x):
    # (bitcount + 8) / 8 bytes: a leading zero byte when the top bit is set.
    n = (x.bit_length() + 8) // 8
    return string(x.to_bytes(n, "big"))


def ssh1_int(x):
    bits = x.bit_length()
    return bits.to_bytes(2, "big") + x.to_bytes((bits + 7) // 8, "big")


# ---- keys -----------------------------------------------------------------

class RsaParts:
    def __init__(self, key):
        nums = key.private_numbers()
        self.n = nums.public_numbers.n
        self.e = nums.public_numbers.e
        self.d = nums.d
        p, q = nums.p, nums.q
        if p < q:  # the formats promise p > q
            p, q = q, p
        self.p, self.q = p, q
        self.iqmp = pow(q, -1, p)
        self.key = key

    def public_blob(self):
        return string("ssh-rsa") + mpint(self.e) + mpint(self.n)

    def private_blob(self):
        return mpint(self.d) + mpint(self.p) + mpint(self.q) + mpint(self.iqmp)


class DsaParts:
    def __init__(self, key):
        nums = key.private_numbers()
        pub = nums.public_numbers
        self.p, self.q, self.g = pub.parameter_numbers.p, pub.parameter_numbers.q, pub.parameter_numbers.g
        self.y, self.x = pub.y, nums.x
        self.key = key

    def public_blob(self):
        return string("ssh-dss") + mpint(self.p) + mpint(self.q) + mpint(self.g) + mpint(self.y)

    def private_blob(self):
        return mpint(self.x)


# ---- the native SSH-2 format ----------------------------------------------

def aes_key(passphrase):
    return (hashlib.sha1(u32(0) + passphrase).digest() + hashlib.sha1(u32(1) + passphrase).digest())[:32]


def base64_lines(blob):
    text = base64.b64encode(blob).decode()
    return [text[i:i + 64] for i in range(0, len(text), 64)]


def native_file(alg, parts, comment, version=2, passphrase=None, use_hash=False,
                eol="\n", private_blob=None, mac_override=None):
    """The file as bytes. private_blob replaces the key's own (to make a
    well-MACed file over bad key material)."""
    encryption = "aes256-cbc" if passphrase else "none"
    pub = parts.public_blob()
    priv = private_blob if private_blob is not None else parts.private_blob()
    if passphrase:
        # Pad to the cipher block with bytes of a hash of the blob, as the
        # format's writers do (never enough to look like a DSA check string).
        padded_len = (len(priv) + 15) // 16 * 16
        priv = priv + hashlib.sha1(priv).digest()[:padded_len - len(priv)]
    if version == 2:
        macdata = string(alg) + string(encryption) + string(comment) + string(pub) + string(priv)
    else:
        macdata = priv
    if use_hash:
        value = hashlib.sha1(macdata).hexdigest()
        mac_name = "Private-Hash"
    else:
        mac_key = hashlib.sha1(MAC_LABEL + (passphrase or b"")).digest()
        value = hmac.new(mac_key, macdata, hashlib.sha1).hexdigest()
        mac_name = "Private-MAC"
    if mac_override is not None:
        value = mac_override
    stored = priv
    if passphrase:
        enc = Cipher(algorithms.AES(aes_key(passphrase)), modes.CBC(bytes(16))).encryptor()
        stored = enc.update(priv) + enc.finalize()
    lines = ["Halde-User-Key-File-%d: %s" % (version, alg),
             "Encryption: %s" % encryption,
             "Comment: %s" % comment]
    pl = base64_lines(pub)
    lines.append("Public-Lines: %d" % len(pl))
    lines += pl
    ql = base64_lines(stored)
    lines.append("Private-Lines: %d" % len(ql))
    lines += ql
    lines.append("%s: %s" % (mac_name, value))
    return "".join(l + eol for l in lines).encode()


# ---- the SSH-1 format -----------------------------------------------------

def des_cbc(key8, data, encrypt):
    c = Cipher(TripleDES(key8 * 3), modes.CBC(bytes(8)))  # one DES key thrice: single DES
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def des3_ssh1_encrypt(key16, data):
    # Inner-CBC triple DES: each stage a CBC of its own over the whole buffer.
    k1, k2 = key16[:8], key16[8:16]
    data = des_cbc(k1, data, True)
    data = des_cbc(k2, data, False)
    return des_cbc(k1, data, True)


def ssh1_file(parts, comment, passphrase=None, swap_pq=False):
    p, q = (parts.q, parts.p) if swap_pq else (parts.p, parts.q)
    iqmp = pow(q, -1, p)
    check = os.urandom(2)
    priv = check + check + ssh1_int(parts.d) + ssh1_int(iqmp) + ssh1_int(q) + ssh1_int(p)
    priv += bytes((-len(priv)) % 8)
    cipher = 0
    if passphrase:
        cipher = 3
        priv = des3_ssh1_encrypt(hashlib.md5(passphrase).digest(), priv)
    out = b"SSH PRIVATE KEY FILE FORMAT 1.1\n\0"
    out += bytes([cipher]) + u32(0)
    out += u32(parts.n.bit_length()) + ssh1_int(parts.n) + ssh1_int(parts.e)
    out += string(comment) + priv
    return out


# ---- writing --------------------------------------------------------------

def write(outdir, name, data):
    path = os.path.join(outdir, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def pem_and_pub(outdir, stem, key):
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                            serialization.NoEncryption())
    path = write(outdir, stem + ".pem", pem)
    os.chmod(path, stat.S_IRUSR | stat.S_IWUSR)  # ssh-keygen refuses readable keys
    pub = subprocess.run(["ssh-keygen", "-y", "-f", path], check=True, capture_output=True).stdout
    write(outdir, stem + ".pub", pub)


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "keys")
    r = RsaParts(rsa.generate_private_key(public_exponent=65537, key_size=2048))
    d = DsaParts(dsa.generate_private_key(key_size=1024))
    assert d.q.bit_length() == 160
    pw = PASSPHRASE

    pem_and_pub(outdir, "rsa", r.key)
    pem_and_pub(outdir, "dsa", d.key)
    write(outdir, "rsa-openssh.key", r.key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.OpenSSH, serialization.NoEncryption()))
    write(outdir, "sshcom.key", b"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n"
          b"Comment: \"made for format recognition only\"\n"
          + base64.b64encode(os.urandom(48)) + b"\n---- END SSH2 ENCRYPTED PRIVATE KEY ----\n")

    rc, dc = "rsa-key fixture", "dsa-key fixture"
    files = {
        "rsa-v2.hpk": native_file("ssh-rsa", r, rc),
        "rsa-v2-aes.hpk": native_file("ssh-rsa", r, rc, passphrase=pw),
        "rsa-v2-crlf.hpk": native_file("ssh-rsa", r, rc, eol="\r\n"),
        "dsa-v2.hpk": native_file("ssh-dss", d, dc),
        "dsa-v2-aes.hpk": native_file("ssh-dss", d, dc, passphrase=pw),
        "dsa-v2-cr.hpk": native_file("ssh-dss", d, dc, passphrase=pw, eol="\r"),
        "rsa-v1-mac.hpk": native_file("ssh-rsa", r, rc, version=1),
        "rsa-v1-hash.hpk": native_file("ssh-rsa", r, rc, version=1, use_hash=True),
        "rsa-v1-aes.hpk": native_file("ssh-rsa", r, rc, version=1, passphrase=pw),
        "dsa-v1-hash.hpk": native_file("ssh-dss", d, dc, version=1, use_hash=True),
        "dsa-v1-aes-hash.hpk": native_file("ssh-dss", d, dc, version=1, passphrase=pw, use_hash=True),
        "rsa1.key": ssh1_file(r, "rsa1 fixture"),
        "rsa1-3des.key": ssh1_file(r, "rsa1 fixture", passphrase=pw),
        # Damage that needs the key material: well-formed and correctly
        # MACed (or checked) files over keys that do not hold together.
        "broken/rsa1-p-below-q.key": ssh1_file(r, "swapped", swap_pq=True),
        "broken/rsa-v2-bad-d.hpk": native_file(
            "ssh-rsa", r, rc, private_blob=mpint(r.d ^ 2) + mpint(r.p) + mpint(r.q) + mpint(r.iqmp)),
        "broken/dsa-v2-bad-x.hpk": native_file("ssh-dss", d, dc, passphrase=pw, private_blob=mpint(d.x ^ 1)),
        "broken/dsa-v2-bad-check.hpk": native_file(
            "ssh-dss", d, dc, private_blob=mpint(d.x) + string(bytes(20))),
        "broken/rsa-v2-upper-mac.hpk": native_file("ssh-rsa", r, rc, mac_override=None),
    }
    # The same MAC in upper case must fail.
    good = files["broken/rsa-v2-upper-mac.hpk"].decode()
    head, mac = good.rstrip("\n").rsplit(": ", 1)
    files["broken/rsa-v2-upper-mac.hpk"] = (head + ": " + mac.upper() + "\n").encode()
    for name, data in files.items():
        write(outdir, name, data)


if __name__ == "__main__":
    main()
