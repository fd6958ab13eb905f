#!/usr/bin/python3
"""Test proxies that no package provides, written from their protocols.

  proxy_peers.py chap PORT    SOCKS 5 server that insists on CHAP with
                              HMAC-MD5 (RFC 1928 and the SOCKS CHAP draft,
                              draft-ietf-aft-socks-chap). User "morvatest",
                              password "morva-test-pw". For a destination
                              given by name it replies with a domain-name
                              address, so clients must skip a reply of that
                              shape correctly.
  proxy_peers.py telnet PORT  A Telnet-style proxy: reads one command line
                              "connect HOST PORT", answers "connected\\r\\n"
                              and relays; any other line gets
                              "refused: LINE\\r\\n" and the connection closes.

Both listen on 127.0.0.1 only and relay to the destination the client asks.
"""
import asyncio
import hashlib
import hmac
import os
import sys

USER = b"morvatest"
PASSWORD = b"morva-test-pw"


async def relay(reader, writer, dreader, dwriter):
    async def pipe(r, w):
        try:
            while True:
                data = await r.read(65536)
                if not data:
                    break
                w.write(data)
                await w.drain()
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            try:
                w.close()
            except Exception:
                pass

    await asyncio.gather(pipe(reader, dwriter), pipe(dreader, writer))


async def chap_client(reader, writer):
    try:
        ver, n = await reader.readexactly(2)
        methods = await reader.readexactly(n)
        if ver != 5 or 3 not in methods:
            writer.write(b"\x05\xff")
            await writer.drain()
            return
        writer.write(b"\x05\x03")
        # The client's CHAP message: algorithms and user identity.
        ver, nattr = await reader.readexactly(2)
        attrs = {}
        for _ in range(nattr):
            t, ln = await reader.readexactly(2)
            attrs[t] = await reader.readexactly(ln)
        if ver != 1 or 0x85 not in attrs.get(0x11, b""):
            writer.write(b"\x01\x01\x00\x01\x01")
            return
        challenge = os.urandom(16)
        # Sent in two pieces so that the client must resume mid-message.
        writer.write(b"\x01\x02\x11\x01\x85")
        await writer.drain()
        await asyncio.sleep(0.05)
        writer.write(b"\x03\x10" + challenge)
        ver, nattr = await reader.readexactly(2)
        response = b""
        for _ in range(nattr):
            t, ln = await reader.readexactly(2)
            v = await reader.readexactly(ln)
            if t == 4:
                response = v
        expected = hmac.new(PASSWORD, challenge, hashlib.md5).digest()
        ok = attrs.get(0x02) == USER and hmac.compare_digest(response, expected)
        writer.write(b"\x01\x01\x00\x01" + (b"\x00" if ok else b"\x01"))
        await writer.drain()
        if not ok:
            return
        ver, cmd, _, atyp = await reader.readexactly(4)
        if atyp == 1:
            host = ".".join(str(b) for b in await reader.readexactly(4))
        elif atyp == 3:
            (ln,) = await reader.readexactly(1)
            host = (await reader.readexactly(ln)).decode()
        else:
            writer.write(b"\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        port = int.from_bytes(await reader.readexactly(2), "big")
        try:
            dreader, dwriter = await asyncio.open_connection(host, port)
        except OSError:
            writer.write(b"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        if atyp == 3:
            name = b"proxy.example"
            writer.write(b"\x05\x00\x00\x03" + bytes([len(name)]) + name + b"\x12\x34")
        else:
            writer.write(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x12\x34")
        await relay(reader, writer, dreader, dwriter)
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def telnet_client(reader, writer):
    try:
        line = await reader.readline()
        words = line.decode(errors="replace").split()
        if len(words) == 3 and words[0] == "connect" and line.endswith(b"\n"):
            try:
                dreader, dwriter = await asyncio.open_connection(words[1], int(words[2]))
            except (OSError, ValueError):
                writer.write(b"refused: cannot connect\r\n")
                return
            writer.write(b"connected\r\n")
            await relay(reader, writer, dreader, dwriter)
        else:
            writer.write(b"refused: " + line.rstrip(b"\r\n") + b"\r\n")
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def main():
    kind, port = sys.argv[1], int(sys.argv[2])
    handler = chap_client if kind == "chap" else telnet_client
    server = await asyncio.start_server(handler, "127.0.0.1", port)
    async with server:
        await server.serve_forever()


asyncio.run(main())
