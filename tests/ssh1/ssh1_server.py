#!/usr/bin/python3
"""A test SSH-1 (protocol 1.5) server written from the protocol description.

Loopback only (127.0.0.1; forwarded connections only to loopback addresses).
One forked process per connection. Offers password, RSA, TIS and CryptoCard
authentication, a pty or pipes for a shell or a command, window-size changes,
exit status, compression, local and remote port forwarding, X11 and agent
forwarding, and switches that make it a faulty peer.

  ssh1_server.py [--user NAME] [--password PW] [--authorized-keys FILE]
                 [--tis-challenge TEXT] [--tis-response ANSWER]
                 [--ccard-challenge TEXT] [--ccard-response ANSWER]
                 [--port N] [--port-file FILE] [--host-key FILE]
                 [--host-key-bits 2048] [--server-key-bits 1024]
                 [--ciphers 3des,blowfish,des[,none]] [--protocol-flags 3]
                 [--log FILE] [--fault KIND [--fault-at STAGE] [--fault-wait S]]
                 [--once]

--user is the one login name accepted (default: the invoking user); run as
root, the session runs as that user. Each authentication method is offered
only when its answer is given (password, key file, TIS or CryptoCard answer).
The authorized-keys file holds SSH-1 public keys ("bits exponent modulus").
--host-key names a PEM RSA key, made there if missing (a fresh key otherwise).
The port is printed as "port N" on stdout and written to --port-file.
--fault len2g|len4|crc|unknown-type|disconnect replaces the packet due at
STAGE (public-key, success, user, interactive) by a length of 2^31, a length
of 4, a CRC mismatch, a message of type 99, or a DISCONNECT.
--log gets one line per event ("PID recv type=T len=L", "auth password ok
(packet data N bytes)", "pty TERM ROWS COLS ...", "window-size R C X Y",
"stdin N", "compression L", "exec CMD", channel events, ...).
"""

import argparse
import binascii
import errno
import fcntl
import hashlib
import ipaddress
import os
import pwd
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import warnings
import zlib

warnings.filterwarnings("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import rsa  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402

# Message numbers.
MSG_DISCONNECT = 1
SMSG_PUBLIC_KEY = 2
CMSG_SESSION_KEY = 3
CMSG_USER = 4
CMSG_AUTH_RHOSTS = 5
CMSG_AUTH_RSA = 6
SMSG_AUTH_RSA_CHALLENGE = 7
CMSG_AUTH_RSA_RESPONSE = 8
CMSG_AUTH_PASSWORD = 9
CMSG_REQUEST_PTY = 10
CMSG_WINDOW_SIZE = 11
CMSG_EXEC_SHELL = 12
CMSG_EXEC_CMD = 13
SMSG_SUCCESS = 14
SMSG_FAILURE = 15
CMSG_STDIN_DATA = 16
SMSG_STDOUT_DATA = 17
SMSG_STDERR_DATA = 18
CMSG_EOF = 19
SMSG_EXITSTATUS = 20
MSG_CHANNEL_OPEN_CONFIRMATION = 21
MSG_CHANNEL_OPEN_FAILURE = 22
MSG_CHANNEL_DATA = 23
MSG_CHANNEL_CLOSE = 24
MSG_CHANNEL_CLOSE_CONFIRMATION = 25
SMSG_X11_OPEN = 27
CMSG_PORT_FORWARD_REQUEST = 28
MSG_PORT_OPEN = 29
CMSG_AGENT_REQUEST_FORWARDING = 30
SMSG_AGENT_OPEN = 31
MSG_IGNORE = 32
CMSG_EXIT_CONFIRMATION = 33
CMSG_X11_REQUEST_FORWARDING = 34
CMSG_AUTH_RHOSTS_RSA = 35
MSG_DEBUG = 36
CMSG_REQUEST_COMPRESSION = 37
CMSG_MAX_PACKET_SIZE = 38
CMSG_AUTH_TIS = 39
SMSG_AUTH_TIS_CHALLENGE = 40
CMSG_AUTH_TIS_RESPONSE = 41
CMSG_AUTH_CCARD = 70
SMSG_AUTH_CCARD_CHALLENGE = 71
CMSG_AUTH_CCARD_RESPONSE = 72

CIPHER_NONE, CIPHER_DES, CIPHER_3DES, CIPHER_BLOWFISH = 0, 2, 3, 6
CIPHER_NAMES = {"none": CIPHER_NONE, "des": CIPHER_DES, "3des": CIPHER_3DES,
                "blowfish": CIPHER_BLOWFISH}
AUTH_RSA, AUTH_PASSWORD, AUTH_TIS, AUTH_CCARD = 2, 3, 5, 16
PROTOFLAG_SCREEN_NUMBER = 1
PROTOFLAG_HOST_IN_FWD_OPEN = 2
MAX_PACKET = 262144

FAULTS = ("len2g", "len4", "crc", "unknown-type", "disconnect")
STAGES = ("public-key", "success", "user", "interactive")

LOG = None


def log(text):
    if LOG:
        LOG.write("%d %s\n" % (os.getpid(), text))
        LOG.flush()


class Disconnect(Exception):
    pass


# ---------------------------------------------------------------- encoding

def ssh1_crc(data):
    """CRC-32 with a zero initial value and no final inversion, as SSH-1 uses it."""
    return binascii.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def cstring(b):
    """A secret as clients send it: possibly padded with NULs after its end."""
    return b.split(b"\0", 1)[0].decode("utf-8", "replace")


def u32(v):
    return struct.pack(">I", v)


def sstr(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def mpint(v):
    bits = v.bit_length()
    return struct.pack(">H", bits) + v.to_bytes((bits + 7) // 8, "big")


def int_bytes(v):
    return v.to_bytes((v.bit_length() + 7) // 8, "big")


class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def take(self, n):
        if self.p + n > len(self.d):
            raise Disconnect("message too short")
        r = self.d[self.p:self.p + n]
        self.p += n
        return r

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def byte(self):
        return self.take(1)[0]

    def str(self):
        return self.take(self.u32())

    def mpint(self):
        bits = struct.unpack(">H", self.take(2))[0]
        return int.from_bytes(self.take((bits + 7) // 8), "big")

    def left(self):
        return len(self.d) - self.p


# ---------------------------------------------------------------- RSA

class RSAKey:
    def __init__(self, n, e, d=None):
        self.n, self.e, self.d = n, e, d

    @classmethod
    def generate(cls, bits):
        k = rsa.generate_private_key(public_exponent=65537, key_size=bits)
        nums = k.private_numbers()
        return cls(nums.public_numbers.n, nums.public_numbers.e, nums.d), k

    def nbytes(self):
        return (self.n.bit_length() + 7) // 8

    def encrypt(self, data):
        """PKCS#1 block type 2 padding, then the public operation."""
        k = self.nbytes()
        padlen = k - 3 - len(data)
        if padlen < 8:
            raise ValueError("data too long for modulus")
        pad = bytes(b % 255 + 1 for b in os.urandom(padlen))
        block = b"\x00\x02" + pad + b"\x00" + data
        return pow(int.from_bytes(block, "big"), self.e, self.n)

    def decrypt(self, value):
        if value >= self.n:
            raise Disconnect("RSA value out of range")
        block = pow(value, self.d, self.n).to_bytes(self.nbytes(), "big")
        if block[0] != 0 or block[1] != 2:
            raise Disconnect("bad RSA padding")
        sep = block.find(b"\x00", 2)
        if sep < 10:
            raise Disconnect("bad RSA padding")
        return block[sep + 1:]


def load_or_make_host_key(path, bits):
    if path and os.path.exists(path):
        with open(path, "rb") as f:
            k = serialization.load_pem_private_key(f.read(), None)
        nums = k.private_numbers()
        return RSAKey(nums.public_numbers.n, nums.public_numbers.e, nums.d)
    key, k = RSAKey.generate(bits)
    if path:
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
            f.write(k.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.TraditionalOpenSSL,
                                    serialization.NoEncryption()))
    return key


def read_authorized_keys(path):
    """Lines of 'bits exponent modulus [comment]', decimal; options before them are skipped."""
    keys = []
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                for i in range(len(words) - 2):
                    if all(w.isdigit() for w in words[i:i + 3]):
                        keys.append(RSAKey(int(words[i + 2]), int(words[i + 1])))
                        break
    except OSError:
        pass
    return keys


# ---------------------------------------------------------------- ciphers

def _cbc(alg, key, encrypt):
    c = Cipher(alg(key), modes.CBC(b"\0" * 8))
    return c.encryptor() if encrypt else c.decryptor()


def _swap32(data):
    """Reverses the bytes of each 32-bit word (SSH-1 Blowfish is little-endian)."""
    out = bytearray(len(data))
    out[0::4], out[1::4], out[2::4], out[3::4] = data[3::4], data[2::4], data[1::4], data[0::4]
    return bytes(out)


class SSH1Cipher:
    def __init__(self, kind, key, encrypt):
        self.kind = kind
        if kind == CIPHER_3DES:
            # Three DES-CBC passes, each with its own chaining state:
            # encrypt K1, decrypt K2, encrypt K3 (reversed for decryption).
            k1, k2, k3 = key[0:8], key[8:16], key[16:24]
            if encrypt:
                self.stages = [_cbc(algorithms.TripleDES, k1, True),
                               _cbc(algorithms.TripleDES, k2, False),
                               _cbc(algorithms.TripleDES, k3, True)]
            else:
                self.stages = [_cbc(algorithms.TripleDES, k3, False),
                               _cbc(algorithms.TripleDES, k2, True),
                               _cbc(algorithms.TripleDES, k1, False)]
        elif kind == CIPHER_DES:
            self.stages = [_cbc(algorithms.TripleDES, key[0:8], encrypt)]
        elif kind == CIPHER_BLOWFISH:
            self.stages = [_cbc(algorithms.Blowfish, key[0:32], encrypt)]
        else:
            self.stages = []

    def __call__(self, data):
        if self.kind == CIPHER_BLOWFISH:
            return _swap32(self.stages[0].update(_swap32(data)))
        for s in self.stages:
            data = s.update(data)
        return data


# ---------------------------------------------------------------- packets

class Transport:
    def __init__(self, sock, fault, fault_at):
        self.sock = sock
        self.enc = None
        self.dec = None
        self.comp = None
        self.decomp = None
        self.inbuf = b""
        self.fault = fault
        self.fault_at = fault_at
        self.fault_wait = 5.0

    def recv_some(self):
        data = self.sock.recv(65536)
        if not data:
            raise Disconnect("connection closed by client")
        self.inbuf += data

    def packet_available(self):
        """Returns a parsed packet (type, payload) if a whole one is buffered, else None."""
        if len(self.inbuf) < 4:
            return None
        length = struct.unpack(">I", self.inbuf[:4])[0]
        if length < 5 or length > MAX_PACKET:
            self.disconnect("bad packet length %d" % length)
        padded = (length + 8) & ~7
        if len(self.inbuf) < 4 + padded:
            return None
        body = self.inbuf[4:4 + padded]
        self.inbuf = self.inbuf[4 + padded:]
        if self.dec:
            body = self.dec(body)
        crc = struct.unpack(">I", body[-4:])[0]
        if ssh1_crc(body[:-4]) != crc:
            self.disconnect("CRC mismatch")
        payload = body[padded - length:-4]
        if self.decomp:
            payload = self.decomp.decompress(payload)
        if not payload:
            self.disconnect("empty packet")
        log("recv type=%d len=%d" % (payload[0], length))
        return payload[0], payload[1:]

    def read_packet(self):
        while True:
            p = self.packet_available()
            if p:
                t, data = p
                if t in (MSG_IGNORE, MSG_DEBUG):
                    continue
                if t == MSG_DISCONNECT:
                    raise Disconnect("client disconnected")
                return t, data
            self.recv_some()

    def build(self, ptype, data, crc_fault=False):
        payload = bytes([ptype]) + data
        if self.comp:
            payload = self.comp.compress(payload) + self.comp.flush(zlib.Z_SYNC_FLUSH)
        length = len(payload) + 4
        padlen = 8 - (length % 8)
        pad = os.urandom(padlen) if self.enc else b"\0" * padlen
        body = pad + payload
        crc = ssh1_crc(body)
        if crc_fault:
            crc ^= 1
        body += u32(crc)
        if self.enc:
            body = self.enc(body)
        return u32(length) + body

    def send(self, ptype, data=b""):
        log("send type=%d" % ptype)
        self.sock.sendall(self.build(ptype, data))

    def maybe_fault(self, stage):
        """Replaces the packet due at this stage by the chosen fault; returns True if it did."""
        if not self.fault or self.fault_at != stage:
            return False
        log("fault %s at %s" % (self.fault, stage))
        if self.fault == "len2g":
            self.sock.sendall(u32(0x80000000) + os.urandom(64))
        elif self.fault == "len4":
            self.sock.sendall(u32(4) + os.urandom(8))
        elif self.fault == "crc":
            self.sock.sendall(self.build(SMSG_SUCCESS, b"", crc_fault=True))
        elif self.fault == "unknown-type":
            self.sock.sendall(self.build(99, b"\0\0\0\0"))
        elif self.fault == "disconnect":
            self.sock.sendall(self.build(MSG_DISCONNECT, sstr("Test server disconnects in mid-login")))
            raise Disconnect("fault: disconnect")
        # Give the client a few seconds to give up, then close.
        deadline = time.monotonic() + self.fault_wait
        try:
            while time.monotonic() < deadline:
                self.sock.settimeout(max(0.01, deadline - time.monotonic()))
                if not self.sock.recv(65536):
                    log("fault: client closed")
                    break
        except OSError:
            pass
        raise Disconnect("fault sent")

    def disconnect(self, reason):
        try:
            self.send(MSG_DISCONNECT, sstr(reason))
        except OSError:
            pass
        raise Disconnect(reason)


# ---------------------------------------------------------------- channels

class Channel:
    """A forwarded connection: a local socket and the peer's channel number."""

    def __init__(self, num, sock, kind):
        self.num = num
        self.sock = sock
        self.kind = kind
        self.remote = None        # the client's channel number, once known
        self.confirmed = False
        self.outbuf = b""
        self.sent_ieof = False    # we sent CHANNEL_CLOSE (our input ended)
        self.rcvd_ieof = False    # client sent CHANNEL_CLOSE
        self.sent_oclose = False  # we sent CLOSE_CONFIRMATION
        self.rcvd_oclose = False  # client sent CLOSE_CONFIRMATION

    def done(self):
        return self.sent_ieof and self.rcvd_ieof and self.sent_oclose and self.rcvd_oclose


def set_nonblock(fd):
    fl = fcntl.fcntl(fd, fcntl.F_GETFL)
    fcntl.fcntl(fd, fcntl.F_SETFL, fl | os.O_NONBLOCK)


def is_loopback(host):
    try:
        infos = socket.getaddrinfo(host, None, socket.AF_INET, socket.SOCK_STREAM)
    except OSError:
        return False
    return all(ipaddress.ip_address(i[4][0]).is_loopback for i in infos)


# tty mode opcodes with their termios places
_CC = {1: "VINTR", 2: "VQUIT", 3: "VERASE", 4: "VKILL", 5: "VEOF", 6: "VEOL", 7: "VEOL2",
       8: "VSTART", 9: "VSTOP", 10: "VSUSP", 12: "VREPRINT", 13: "VWERASE", 14: "VLNEXT",
       18: "VDISCARD"}
_IFLAG = {30: "IGNPAR", 31: "PARMRK", 32: "INPCK", 33: "ISTRIP", 34: "INLCR", 35: "IGNCR",
          36: "ICRNL", 37: "IUCLC", 38: "IXON", 39: "IXANY", 40: "IXOFF", 41: "IMAXBEL"}
_LFLAG = {50: "ISIG", 51: "ICANON", 52: "XCASE", 53: "ECHO", 54: "ECHOE", 55: "ECHOK",
          56: "ECHONL", 57: "NOFLSH", 58: "TOSTOP", 59: "IEXTEN", 60: "ECHOCTL", 61: "ECHOKE",
          62: "PENDIN"}
_OFLAG = {70: "OPOST", 71: "OLCUC", 72: "ONLCR", 73: "OCRNL", 74: "ONOCR", 75: "ONLRET"}
_CFLAG = {90: "CS7", 91: "CS8", 92: "PARENB", 93: "PARODD"}


def parse_tty_modes(data):
    modes_ = []
    r = Reader(data)
    while r.left():
        op = r.byte()
        if op == 0:
            break
        if 1 <= op <= 127:
            modes_.append((op, r.byte()))
        elif 128 <= op <= 159 or op in (192, 193):
            modes_.append((op, r.u32()))
        else:
            break
    return modes_


def apply_tty_modes(fd, modes_):
    try:
        attr = termios.tcgetattr(fd)
    except termios.error:
        return
    for op, val in modes_:
        if op in _CC and hasattr(termios, _CC[op]):
            attr[6][getattr(termios, _CC[op])] = bytes([val]) if val != 255 else b"\0"
        for idx, table in ((0, _IFLAG), (1, _OFLAG), (2, _CFLAG), (3, _LFLAG)):
            if op in table and hasattr(termios, table[op]):
                bit = getattr(termios, table[op])
                attr[idx] = (attr[idx] | bit) if val else (attr[idx] & ~bit)
    try:
        termios.tcsetattr(fd, termios.TCSANOW, attr)
    except termios.error:
        pass


# ---------------------------------------------------------------- session

class Session:
    def __init__(self, conn, addr, opts, host_key):
        self.opts = opts
        self.t = Transport(conn, opts.fault, opts.fault_at)
        self.t.fault_wait = opts.fault_wait
        self.sock = conn
        self.addr = addr
        self.host_key = host_key
        self.client_flags = 0
        self.server_flags = opts.protocol_flags
        self.pw = pwd.getpwnam(opts.user)
        self.pty = None          # (rows, cols, xpix, ypix, term, modes)
        self.env = {}
        self.workdir = tempfile.mkdtemp(prefix="ssh1srv-")
        self.chown(self.workdir)
        self.listeners = {}      # socket -> ("x11"|"agent"|("fwd", host, port))
        self.channels = {}       # our number -> Channel
        self.next_chan = 0
        self.x11 = None
        self.proc = None
        self.master = None
        self.stdin_fd = None
        self.stdout_fd = None
        self.stderr_fd = None
        self.stdin_buf = b""
        self.stdin_eof = False
        self.exit_code = None

    # -- key exchange and login
    def run(self):
        try:
            self.exchange_versions()
            self.key_exchange()
            self.login()
            self.prepare()
            self.interactive()
        except Disconnect as e:
            log("disconnect: %s" % e)
        except OSError as e:
            log("socket error: %s" % e)
        finally:
            self.cleanup()

    def exchange_versions(self):
        self.sock.sendall(("SSH-1.5-%s\n" % self.opts.version).encode())
        line = b""
        while not line.endswith(b"\n"):
            c = self.sock.recv(1)
            if not c:
                raise Disconnect("no identification")
            line += c
            if len(line) > 255:
                raise Disconnect("identification too long")
        ident = line.strip().decode("latin-1")
        log("client version %s" % ident)
        if not ident.startswith("SSH-1."):
            self.sock.sendall(b"Protocol major versions differ.\n")
            raise Disconnect("client is not SSH-1")

    def key_exchange(self):
        if self.t.maybe_fault("public-key"):
            return
        server_key, _ = RSAKey.generate(self.opts.server_key_bits)
        self.server_key = server_key
        cookie = os.urandom(8)
        cmask = 0
        for name in self.opts.ciphers.split(","):
            cmask |= 1 << CIPHER_NAMES[name]
        amask = 0
        if self.opts.password is not None:
            amask |= 1 << AUTH_PASSWORD
        if self.authorized_keys_path():
            amask |= 1 << AUTH_RSA
        if self.opts.tis_response is not None:
            amask |= 1 << AUTH_TIS
        if self.opts.ccard_response is not None:
            amask |= 1 << AUTH_CCARD
        hk = self.host_key
        msg = (cookie + u32(server_key.n.bit_length()) + mpint(server_key.e) + mpint(server_key.n)
               + u32(hk.n.bit_length()) + mpint(hk.e) + mpint(hk.n)
               + u32(self.server_flags) + u32(cmask) + u32(amask))
        self.t.send(SMSG_PUBLIC_KEY, msg)
        t, data = self.t.read_packet()
        if t != CMSG_SESSION_KEY:
            self.t.disconnect("expected SESSION_KEY, got %d" % t)
        r = Reader(data)
        cipher = r.byte()
        if r.take(8) != cookie:
            self.t.disconnect("cookie mismatch")
        value = r.mpint()
        self.client_flags = r.u32() if r.left() >= 4 else 0
        if not (cmask >> cipher) & 1:
            self.t.disconnect("cipher %d not offered" % cipher)
        first, second = (hk, server_key) if hk.n > server_key.n else (server_key, hk)
        inner = int.from_bytes(first.decrypt(value), "big")
        key = second.decrypt(inner)
        if len(key) > 32:
            self.t.disconnect("session key too long")
        key = key.rjust(32, b"\0")
        self.session_id = hashlib.md5(int_bytes(hk.n) + int_bytes(server_key.n) + cookie).digest()
        key = bytes(a ^ b for a, b in zip(key[:16], self.session_id)) + key[16:]
        log("cipher %d client-flags %d" % (cipher, self.client_flags))
        self.t.enc = SSH1Cipher(cipher, key, True)
        self.t.dec = SSH1Cipher(cipher, key, False)
        if cipher == CIPHER_NONE:
            self.t.enc = self.t.dec = None
        if self.t.maybe_fault("success"):
            return
        self.t.send(SMSG_SUCCESS)

    def authorized_keys_path(self):
        if self.opts.authorized_keys:
            return self.opts.authorized_keys
        return None

    def login(self):
        t, data = self.t.read_packet()
        if t != CMSG_USER:
            self.t.disconnect("expected USER, got %d" % t)
        self.user = Reader(data).str().decode("utf-8", "replace")
        log("user %s" % self.user)
        if self.t.maybe_fault("user"):
            return
        user_ok = self.user == self.opts.user
        self.t.send(SMSG_FAILURE)
        keys = read_authorized_keys(self.opts.authorized_keys) if self.opts.authorized_keys else []
        while True:
            t, data = self.t.read_packet()
            r = Reader(data)
            ok = False
            if t == CMSG_AUTH_PASSWORD:
                pw = cstring(r.str())
                ok = user_ok and self.opts.password is not None and pw == self.opts.password
                log("auth password %s (packet data %d bytes)" % ("ok" if ok else "failed", len(data)))
            elif t == CMSG_AUTH_RSA:
                n = r.mpint()
                match = [k for k in keys if k.n == n]
                if not user_ok or not match:
                    log("auth rsa key not accepted")
                    self.t.send(SMSG_FAILURE)
                    continue
                challenge = os.urandom(32)
                self.t.send(SMSG_AUTH_RSA_CHALLENGE, mpint(match[0].encrypt(challenge)))
                t, data = self.t.read_packet()
                if t != CMSG_AUTH_RSA_RESPONSE:
                    self.t.disconnect("expected RSA response, got %d" % t)
                want = hashlib.md5(challenge + self.session_id).digest()
                ok = Reader(data).take(16) == want
                log("auth rsa %s" % ("ok" if ok else "failed"))
            elif t in (CMSG_AUTH_TIS, CMSG_AUTH_CCARD):
                tis = t == CMSG_AUTH_TIS
                answer = self.opts.tis_response if tis else self.opts.ccard_response
                text = self.opts.tis_challenge if tis else self.opts.ccard_challenge
                name = "tis" if tis else "ccard"
                if answer is None or not user_ok:
                    log("auth %s not offered" % name)
                    self.t.send(SMSG_FAILURE)
                    continue
                self.t.send(SMSG_AUTH_TIS_CHALLENGE if tis else SMSG_AUTH_CCARD_CHALLENGE, sstr(text))
                t, data = self.t.read_packet()
                if t != (CMSG_AUTH_TIS_RESPONSE if tis else CMSG_AUTH_CCARD_RESPONSE):
                    self.t.disconnect("expected %s response, got %d" % (name, t))
                ok = cstring(Reader(data).str()) == answer
                log("auth %s %s" % (name, "ok" if ok else "failed"))
            else:
                log("auth type %d refused" % t)
            if ok:
                self.t.send(SMSG_SUCCESS)
                return
            self.t.send(SMSG_FAILURE)

    # -- preparatory phase
    def prepare(self):
        while True:
            t, data = self.t.read_packet()
            r = Reader(data)
            if t == CMSG_REQUEST_COMPRESSION:
                level = r.u32()
                log("compression %d" % level)
                if not 1 <= level <= 9:
                    self.t.send(SMSG_FAILURE)
                    continue
                self.t.send(SMSG_SUCCESS)
                self.t.comp = zlib.compressobj(level)
                self.t.decomp = zlib.decompressobj()
            elif t == CMSG_REQUEST_PTY:
                term = r.str().decode("latin-1")
                rows, cols, xp, yp = r.u32(), r.u32(), r.u32(), r.u32()
                modes_ = parse_tty_modes(r.take(r.left()))
                self.pty = (rows, cols, xp, yp, term, modes_)
                log("pty %s %d %d %d %d modes %s" % (term, rows, cols, xp, yp,
                                                     ",".join("%d=%d" % m for m in modes_)))
                self.t.send(SMSG_SUCCESS)
            elif t == CMSG_X11_REQUEST_FORWARDING:
                proto = r.str().decode("latin-1")
                cookie = r.str().decode("latin-1")
                screen = r.u32() if r.left() >= 4 else 0
                log("x11 %s %s screen %d" % (proto, cookie, screen))
                self.t.send(SMSG_SUCCESS if self.start_x11(proto, cookie, screen) else SMSG_FAILURE)
            elif t == CMSG_PORT_FORWARD_REQUEST:
                port = r.u32()
                host = r.str().decode("latin-1")
                hport = r.u32()
                log("port-forward %d %s %d" % (port, host, hport))
                try:
                    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    ls.bind(("127.0.0.1", port))
                    ls.listen(8)
                    self.listeners[ls] = ("fwd", host, hport)
                    self.t.send(SMSG_SUCCESS)
                except OSError:
                    self.t.send(SMSG_FAILURE)
            elif t == CMSG_AGENT_REQUEST_FORWARDING:
                path = os.path.join(self.workdir, "agent.sock")
                ls = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                ls.bind(path)
                ls.listen(8)
                self.chown(path)
                self.listeners[ls] = ("agent",)
                self.env["SSH_AUTH_SOCK"] = path
                log("agent forwarding")
                self.t.send(SMSG_SUCCESS)
            elif t == CMSG_MAX_PACKET_SIZE:
                log("max-packet %d" % r.u32())
                self.t.send(SMSG_SUCCESS)
            elif t == CMSG_EXEC_SHELL:
                log("shell")
                self.start_child(None)
                return
            elif t == CMSG_EXEC_CMD:
                cmd = r.str().decode("utf-8", "replace")
                log("exec %s" % cmd)
                self.start_child(cmd)
                return
            else:
                log("preparatory type %d refused" % t)
                self.t.send(SMSG_FAILURE)

    def chown(self, path):
        if os.getuid() == 0 and self.pw:
            os.chown(path, self.pw.pw_uid, self.pw.pw_gid)

    def start_x11(self, proto, cookie, screen):
        for num in range(10, 100):
            ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                ls.bind(("127.0.0.1", 6000 + num))
            except OSError:
                ls.close()
                continue
            ls.listen(8)
            self.listeners[ls] = ("x11",)
            self.env["DISPLAY"] = "localhost:%d.%d" % (num, screen)
            xauth = os.path.join(self.workdir, "xauth")
            self.env["XAUTHORITY"] = xauth
            try:
                subprocess.run(["xauth", "-q", "-f", xauth, "add", "unix:%d.%d" % (num, screen),
                                proto, cookie], check=False, timeout=10,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                subprocess.run(["xauth", "-q", "-f", xauth, "add", "localhost:%d.%d" % (num, screen),
                                proto, cookie], check=False, timeout=10,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if os.path.exists(xauth):
                    self.chown(xauth)
            except OSError:
                pass
            return True
        return False

    def start_child(self, cmd):
        pw = self.pw
        env = {"HOME": pw.pw_dir, "USER": pw.pw_name, "LOGNAME": pw.pw_name,
               "SHELL": pw.pw_shell or "/bin/sh",
               "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/games",
               "SSH_CLIENT": "%s %d 0" % self.addr}
        env.update(self.env)
        if self.pty:
            env["TERM"] = self.pty[4]
        shell = pw.pw_shell or "/bin/sh"
        if cmd is None:
            argv = ["-" + os.path.basename(shell)]
        else:
            argv = [os.path.basename(shell), "-c", cmd]
        kw = {}
        if os.getuid() == 0 and pw.pw_uid != 0:
            kw = dict(user=pw.pw_uid, group=pw.pw_gid,
                      extra_groups=os.getgrouplist(pw.pw_name, pw.pw_gid))
        cwd = pw.pw_dir if os.path.isdir(pw.pw_dir) else "/"
        if self.pty:
            master, slave = os.openpty()
            rows, cols, xp, yp, term, modes_ = self.pty
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, xp, yp))
            apply_tty_modes(slave, modes_)

            def child_setup():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            self.proc = subprocess.Popen(argv, executable=shell, stdin=slave, stdout=slave,
                                         stderr=slave, env=env, cwd=cwd, preexec_fn=child_setup,
                                         close_fds=True, **kw)
            os.close(slave)
            self.master = master
            self.stdin_fd = self.stdout_fd = master
        else:
            self.proc = subprocess.Popen(argv, executable=shell, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                         cwd=cwd, start_new_session=True, close_fds=True, **kw)
            self.stdin_fd = self.proc.stdin.fileno()
            self.stdout_fd = self.proc.stdout.fileno()
            self.stderr_fd = self.proc.stderr.fileno()
        for fd in {self.stdin_fd, self.stdout_fd, self.stderr_fd} - {None}:
            set_nonblock(fd)

    # -- interactive phase
    def new_channel(self, sock, kind):
        num = self.next_chan
        self.next_chan += 1
        ch = Channel(num, sock, kind)
        self.channels[num] = ch
        sock.setblocking(False)
        return ch

    def originator(self, sock):
        if not self.client_flags & PROTOFLAG_HOST_IN_FWD_OPEN:
            return b""
        try:
            h, p = sock.getpeername()[:2]
            return sstr("%s port %d" % (h, p))
        except (OSError, ValueError):
            return sstr("unknown")

    def accept(self, ls):
        kind = self.listeners[ls]
        try:
            s, _ = ls.accept()
        except OSError:
            return
        ch = self.new_channel(s, kind[0])
        log("channel %d open %s" % (ch.num, kind[0]))
        if kind[0] == "x11":
            self.t.send(SMSG_X11_OPEN, u32(ch.num) + self.originator(s))
        elif kind[0] == "agent":
            self.t.send(SMSG_AGENT_OPEN, u32(ch.num))
        else:
            self.t.send(MSG_PORT_OPEN, u32(ch.num) + sstr(kind[1]) + u32(kind[2]) + self.originator(s))

    def channel_close_check(self, ch):
        if ch.rcvd_ieof and not ch.outbuf and not ch.sent_oclose:
            try:
                ch.sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            ch.sent_oclose = True
            self.t.send(MSG_CHANNEL_CLOSE_CONFIRMATION, u32(ch.remote))
        if ch.done():
            log("channel %d freed" % ch.num)
            ch.sock.close()
            del self.channels[ch.num]

    def send_ieof(self, ch):
        if not ch.sent_ieof:
            ch.sent_ieof = True
            self.t.send(MSG_CHANNEL_CLOSE, u32(ch.remote))

    def handle(self, t, data):
        r = Reader(data)
        if t == CMSG_STDIN_DATA:
            d = r.str()
            log("stdin %d" % len(d))
            if self.stdin_fd is not None and not self.stdin_eof:
                self.stdin_buf += d
        elif t == CMSG_EOF:
            log("eof")
            self.stdin_eof = True
        elif t == CMSG_WINDOW_SIZE:
            rows, cols, xp, yp = r.u32(), r.u32(), r.u32(), r.u32()
            log("window-size %d %d %d %d" % (rows, cols, xp, yp))
            if self.master is not None:
                fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, xp, yp))
        elif t == MSG_PORT_OPEN:
            remote = r.u32()
            host = r.str().decode("latin-1")
            port = r.u32()
            log("port-open %d %s %d" % (remote, host, port))
            s = None
            if is_loopback(host):
                try:
                    s = socket.create_connection((host, port), timeout=5)
                except OSError:
                    s = None
            if s is None:
                self.t.send(MSG_CHANNEL_OPEN_FAILURE, u32(remote))
                return
            ch = self.new_channel(s, "direct")
            ch.remote = remote
            ch.confirmed = True
            self.t.send(MSG_CHANNEL_OPEN_CONFIRMATION, u32(remote) + u32(ch.num))
        elif t == MSG_CHANNEL_OPEN_CONFIRMATION:
            ours, theirs = r.u32(), r.u32()
            ch = self.channels.get(ours)
            if ch and not ch.confirmed:
                ch.remote = theirs
                ch.confirmed = True
                log("channel %d confirmed as %d" % (ours, theirs))
        elif t == MSG_CHANNEL_OPEN_FAILURE:
            ours = r.u32()
            ch = self.channels.pop(ours, None)
            log("channel %d open failed" % ours)
            if ch:
                ch.sock.close()
        elif t == MSG_CHANNEL_DATA:
            ours = r.u32()
            d = r.str()
            ch = self.channels.get(ours)
            if ch and ch.confirmed and not ch.sent_oclose:
                ch.outbuf += d
        elif t == MSG_CHANNEL_CLOSE:
            ch = self.channels.get(r.u32())
            if ch and ch.confirmed:
                log("channel %d close received" % ch.num)
                ch.rcvd_ieof = True
                self.channel_close_check(ch)
        elif t == MSG_CHANNEL_CLOSE_CONFIRMATION:
            ch = self.channels.get(r.u32())
            if ch and ch.confirmed:
                log("channel %d close-confirmation received" % ch.num)
                ch.rcvd_oclose = True
                self.send_ieof(ch)
                self.channel_close_check(ch)
        elif t == CMSG_EXIT_CONFIRMATION:
            log("exit-confirmation")
            raise Disconnect("session finished")
        else:
            log("interactive type %d unexpected" % t)
            self.t.disconnect("protocol error: unexpected message type %d" % t)

    def interactive(self):
        if self.t.maybe_fault("interactive"):
            return
        out_open = True
        err_open = self.stderr_fd is not None
        exit_sent = False
        while True:
            if self.exit_code is None and self.proc.poll() is not None:
                self.exit_code = self.proc.returncode
                if self.exit_code < 0:
                    self.exit_code = 128 - self.exit_code
                log("child exited %d" % self.exit_code)
            if (self.exit_code is not None and not out_open and not err_open and not exit_sent):
                self.t.send(SMSG_EXITSTATUS, u32(self.exit_code))
                exit_sent = True
            if self.stdin_eof and not self.stdin_buf and self.stderr_fd is not None \
                    and self.stdin_fd is not None:
                os.close(self.stdin_fd)
                self.stdin_fd = None
            rl = [self.sock] + list(self.listeners)
            wl = []
            if out_open:
                rl.append(self.stdout_fd)
            if err_open:
                rl.append(self.stderr_fd)
            if self.stdin_buf and self.stdin_fd is not None:
                wl.append(self.stdin_fd)
            for ch in list(self.channels.values()):
                if ch.confirmed and not ch.sent_ieof:
                    rl.append(ch.sock)
                if ch.outbuf:
                    wl.append(ch.sock)
            # Output may already be buffered in the transport.
            p = self.t.packet_available()
            if p:
                if p[0] == MSG_DISCONNECT:
                    raise Disconnect("client disconnected")
                if p[0] not in (MSG_IGNORE, MSG_DEBUG):
                    self.handle(*p)
                continue
            rr, ww, _ = select.select(rl, wl, [], 0.1)
            if self.sock in rr:
                self.t.recv_some()
            for fd, kind in ((self.stdout_fd, SMSG_STDOUT_DATA), (self.stderr_fd, SMSG_STDERR_DATA)):
                if fd is not None and fd in rr:
                    try:
                        d = os.read(fd, 16384)
                    except BlockingIOError:
                        continue
                    except OSError:
                        d = b""
                    if d:
                        self.t.send(kind, sstr(d))
                    elif fd == self.stdout_fd:
                        out_open = False
                    else:
                        err_open = False
            if self.stdin_fd is not None and self.stdin_fd in ww:
                try:
                    n = os.write(self.stdin_fd, self.stdin_buf)
                    self.stdin_buf = self.stdin_buf[n:]
                except BlockingIOError:
                    pass
                except OSError:
                    self.stdin_buf = b""
            for ls in list(self.listeners):
                if ls in rr:
                    self.accept(ls)
            for ch in list(self.channels.values()):
                if ch.sock in ww and ch.outbuf:
                    try:
                        n = ch.sock.send(ch.outbuf)
                        ch.outbuf = ch.outbuf[n:]
                    except BlockingIOError:
                        pass
                    except OSError:
                        ch.outbuf = b""
                        if not ch.sent_oclose:
                            ch.sent_oclose = True
                            self.t.send(MSG_CHANNEL_CLOSE_CONFIRMATION, u32(ch.remote))
                    self.channel_close_check(ch) if ch.num in self.channels else None
                if ch.num in self.channels and ch.sock in rr:
                    try:
                        d = ch.sock.recv(16384)
                    except BlockingIOError:
                        continue
                    except OSError:
                        d = b""
                    if d:
                        self.t.send(MSG_CHANNEL_DATA, u32(ch.remote) + sstr(d))
                    else:
                        log("channel %d local eof" % ch.num)
                        self.send_ieof(ch)
                        self.channel_close_check(ch)

    def cleanup(self):
        for ch in self.channels.values():
            ch.sock.close()
        for ls in self.listeners:
            ls.close()
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGHUP)
            except OSError:
                pass
            try:
                self.proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        try:
            self.sock.close()
        except OSError:
            pass
        subprocess.run(["rm", "-rf", self.workdir], check=False)


def main():
    global LOG
    ap = argparse.ArgumentParser(description="Test SSH-1 server (loopback only)")
    me = pwd.getpwuid(os.getuid()).pw_name
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    ap.add_argument("--port-file", help="write the port number to this file")
    ap.add_argument("--user", default=me, help="the one user name accepted; its shell runs the session")
    ap.add_argument("--password", help="the password accepted")
    ap.add_argument("--authorized-keys", help="file of SSH-1 RSA public keys accepted")
    ap.add_argument("--tis-challenge", default="Challenge \"12345\": ")
    ap.add_argument("--tis-response", help="the TIS answer accepted (offers TIS)")
    ap.add_argument("--ccard-challenge", default="CryptoCard challenge 67890: ")
    ap.add_argument("--ccard-response", help="the CryptoCard answer accepted (offers CryptoCard)")
    ap.add_argument("--host-key", help="PEM RSA host key file (made if missing)")
    ap.add_argument("--host-key-bits", type=int, default=2048)
    ap.add_argument("--server-key-bits", type=int, default=1024)
    ap.add_argument("--ciphers", default="3des,blowfish,des")
    ap.add_argument("--protocol-flags", type=int,
                    default=PROTOFLAG_SCREEN_NUMBER | PROTOFLAG_HOST_IN_FWD_OPEN)
    ap.add_argument("--version", default="MorvaTestSSH1_1.0", help="software version in the banner")
    ap.add_argument("--log", help="append one line per event to this file")
    ap.add_argument("--fault", choices=FAULTS,
                    help="misbehave: len2g, len4 (bad packet lengths), crc, unknown-type, disconnect")
    ap.add_argument("--fault-at", choices=STAGES,
                    help="where the fault replaces a packet (default: public-key; user for disconnect)")
    ap.add_argument("--fault-wait", type=float, default=5.0,
                    help="seconds to wait for the client to close after a fault")
    ap.add_argument("--once", action="store_true", help="serve one connection, then exit")
    opts = ap.parse_args()
    for name in opts.ciphers.split(","):
        if name not in CIPHER_NAMES:
            ap.error("unknown cipher %s" % name)
    if opts.fault and not opts.fault_at:
        opts.fault_at = "user" if opts.fault == "disconnect" else "public-key"
    pwd.getpwnam(opts.user)
    if opts.log:
        LOG = open(opts.log, "a")
    host_key = load_or_make_host_key(opts.host_key, opts.host_key_bits)

    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", opts.port))
    ls.listen(16)
    port = ls.getsockname()[1]
    if opts.port_file:
        with open(opts.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.rename(opts.port_file + ".tmp", opts.port_file)
    print("port %d" % port, flush=True)
    log("listening on 127.0.0.1:%d" % port)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))

    children = set()
    while True:
        for pid in list(children):
            try:
                if os.waitpid(pid, os.WNOHANG)[0]:
                    children.discard(pid)
            except ChildProcessError:
                children.discard(pid)
        r, _, _ = select.select([ls], [], [], 0.5)
        if not r:
            if opts.once and not children and getattr(main, "served", False):
                return
            continue
        conn, addr = ls.accept()
        main.served = True
        pid = os.fork()
        if pid == 0:
            ls.close()
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            try:
                Session(conn, addr, opts, host_key).run()
            finally:
                os._exit(0)
        conn.close()
        children.add(pid)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
