#!/usr/bin/python3
"""An SSH-2 server on AsyncSSH for what no packaged server sends.

    asyncssh_server.py PORT [--old-gex] [--ciphers=NAME,...]

Listens on 127.0.0.1:PORT. It offers the old algorithms (group exchange,
fixed groups, arcfour128/256, blowfish-cbc, 3des-cbc, hmac-md5, immediate
"zlib") with an RSA host key made at start, and takes the password
"morva-test-pw". Commands are not run: a command's answer is the line
"ran: COMMAND" and exit status 5, after the numbers 1 to N when the command
begins "seq 1 N". The user name chooses what else happens:

    morvatest    nothing else
    rekey        the server starts a key re-exchange after every 40000 bytes
    pwchange     the password is valid but expired: a password change
                 request (its prompt with a title-setting escape sequence);
                 the command's answer then names the new password
    kbd-huge     keyboard-interactive only, with a prompt count of 2^32-1
    maxpkt0      the session channel's maximum packet is 0
    window       a WINDOW_ADJUST that takes the client's window past 2^32-1
    bomb         an IGNORE whose zlib payload inflates to 400000 bytes
    overrun      channel data 20000 bytes past the window the client granted,
                 in pieces of its maximum packet, without waiting for adjusts
    huge         an IGNORE of 40000 bytes, a packet longer than RFC 4253
                 6.1 obliges anyone to take
    unknown      messages of unknown types (150, 254, and 25 and 45 from the
                 key-exchange range while no exchange runs); the answer says
                 whether UNIMPLEMENTED came back for each, with its sequence

With --old-gex the RFC 4419 group request (message 34) is answered with
UNIMPLEMENTED, as servers from before it did; only the old request
(message 30) gets a group, and strict key exchange is not offered. --ciphers replaces the cipher list.
"""
import asyncio
import sys
import warnings

warnings.simplefilter("ignore")  # cryptography's notes on old ciphers

import asyncssh  # noqa: E402
from asyncssh import connection as _connection  # noqa: E402
from asyncssh import auth as _auth  # noqa: E402
from asyncssh import kex_dh as _kex_dh  # noqa: E402
from asyncssh.packet import String, UInt32  # noqa: E402

PASSWORD = "morva-test-pw"
MSG_IGNORE = 2
MSG_UNIMPLEMENTED = 3
MSG_USERAUTH_INFO_REQUEST = 60
MSG_CHANNEL_WINDOW_ADJUST = 93
MSG_CHANNEL_DATA = 94

# Every UNIMPLEMENTED the client sends, by connection: the sequence numbers.
_unimplemented = {}


def _record_unimplemented(conn, _pkttype, _pktid, packet):
    seq = packet.get_uint32()
    packet.check_end()
    _unimplemented.setdefault(id(conn), []).append(seq)
    waiter = getattr(conn, "morva_waiter", None)
    if waiter is not None and not waiter.done():
        waiter.set_result(None)


_connection.SSHConnection._packet_handlers[MSG_UNIMPLEMENTED] = _record_unimplemented

_original_challenge = _auth._ServerKbdIntAuth._send_challenge


def _challenge(self, challenge):
    if self._username == "kbd-huge":
        # A prompt count no packet can hold.
        self.send_packet(MSG_USERAUTH_INFO_REQUEST, String("hostile"), String(""),
                         String(""), UInt32(0xFFFFFFFF))
        return
    _original_challenge(self, challenge)


_auth._ServerKbdIntAuth._send_challenge = _challenge


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        self.conn = conn
        self.user = ""
        self.new_password = None

    def begin_auth(self, username):
        self.user = username
        if username == "maxpkt0":
            self.conn._max_pktsize = 0
        if username == "rekey":
            self.conn._rekey_bytes = 40000
        return True

    def password_auth_supported(self):
        return self.user != "kbd-huge"

    def kbdint_auth_supported(self):
        return self.user == "kbd-huge"

    def get_kbdint_challenge(self, username, lang, submethods):
        return "", "", "", [("Password: ", False)]

    def validate_kbdint_response(self, username, responses):
        return False

    def validate_password(self, username, password):
        if username == "pwchange" and self.new_password is None:
            if password == PASSWORD:
                raise asyncssh.PasswordChangeRequired(
                    "Your password has expired\x1b]0;retitled\x07; choose another")
            return False
        return password == PASSWORD

    def change_password(self, username, old_password, new_password):
        if old_password != PASSWORD:
            return False
        self.new_password = new_password
        return True


async def handle(process):
    conn = process.get_extra_info("connection")
    server = conn._owner
    user = server.user
    hostile = False
    if user == "window":
        conn.send_packet(MSG_CHANNEL_WINDOW_ADJUST, UInt32(process.channel._send_chan),
                         UInt32(0xFFFFFFFF))
        hostile = True
    elif user == "bomb":
        conn.send_packet(MSG_IGNORE, String(bytes(400000)))
        hostile = True
    elif user == "overrun":
        chan = process.channel
        left = chan._send_window + 20000
        while left > 0:
            piece = min(left, chan._send_pktsize)
            conn.send_packet(MSG_CHANNEL_DATA, UInt32(chan._send_chan), String(bytes(piece)))
            left -= piece
        hostile = True
    elif user == "huge":
        conn.send_packet(MSG_IGNORE, String(bytes(40000)))
        hostile = True
    elif user == "maxpkt0":
        hostile = True
    elif user == "unknown":
        for t in (150, 254, 25, 45):
            conn.morva_waiter = asyncio.get_event_loop().create_future()
            conn.send_packet(t, String("what is this?"))
            sent = (conn._send_seq - 1) & 0xFFFFFFFF
            try:
                await asyncio.wait_for(conn.morva_waiter, 10)
            except asyncio.TimeoutError:
                pass
            got = _unimplemented.get(id(conn), [])
            answer = "yes" if sent in got else "no (got %r, sent %d)" % (got, sent)
            process.stdout.write("UNIMPLEMENTED for type %d: %s\n" % (t, answer))
    elif user == "pwchange":
        process.stdout.write("new password: %s\n" % server.new_password)
    if hostile:
        # The client must have ended the session; if it has not, the
        # command's ordinary answer shows that it went on.
        await asyncio.sleep(10)
    words = (process.command or "").split()
    if len(words) >= 3 and words[:2] == ["seq", "1"] and words[2].rstrip(";").isdigit():
        n = int(words[2].rstrip(";"))
        # In pieces, over time, as a real command's output comes: a large
        # channel window would otherwise let it all go out before the
        # client's re-exchanges.
        for start in range(1, n + 1, 2000):
            end = min(n, start + 1999)
            process.stdout.write("".join("%d\n" % i for i in range(start, end + 1)))
            await process.stdout.drain()
            await asyncio.sleep(0.002)
    process.stdout.write("ran: %s\n" % process.command)
    process.exit(5)


async def main():
    port = int(sys.argv[1])
    old_gex = "--old-gex" in sys.argv[2:]
    if old_gex:
        handlers = dict(_kex_dh._KexDHGex._packet_handlers)
        handlers.pop(_kex_dh.MSG_KEX_DH_GEX_REQUEST, None)
        _kex_dh._KexDHGex._packet_handlers = handlers
        # A server from before RFC 4419 also predates strict key exchange,
        # which would forbid the UNIMPLEMENTED answer during the exchange.
        _connection.SSHConnection._get_extra_kex_algs = (
            lambda self: [b"ext-info-c"] if self.is_client() else [b"ext-info-s"])
        # AsyncSSH turns strict mode on whenever the client offers it; such
        # a server never heard of it.
        _connection.SSHConnection._strict_kex = property(lambda self: False,
                                                         lambda self, value: None)
        kex = ["diffie-hellman-group-exchange-sha256", "diffie-hellman-group-exchange-sha1"]
    else:
        kex = ["diffie-hellman-group-exchange-sha256", "diffie-hellman-group-exchange-sha1",
               "diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1"]
    ciphers = ["aes256-ctr", "aes128-ctr", "arcfour256", "arcfour128", "blowfish-cbc", "3des-cbc"]
    for a in sys.argv[2:]:
        if a.startswith("--ciphers="):
            ciphers = a.split("=", 1)[1].split(",")
    key = asyncssh.generate_private_key("ssh-rsa", 2048)
    await asyncssh.create_server(
        Server, "127.0.0.1", port, server_host_keys=[key], process_factory=handle,
        kex_algs=kex, signature_algs=["rsa-sha2-256", "ssh-rsa"],
        encryption_algs=ciphers,
        mac_algs=["hmac-sha1", "hmac-md5"], compression_algs=["zlib", "none"],
        password_auth=True, kbdint_auth=True, keepalive_interval=0)
    print("listening on", port, flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
