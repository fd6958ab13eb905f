#!/usr/bin/python3
"""A Hayes modem on the far end of a pseudo-terminal, for the serial tests.

The peer holds the master side of a pty and puts a link to the slave side
where the client's COM port leads. In command mode it reads AT commands a
line at a time (ending with CR), echoes them while echo is on (ATE1, the
default; ATE0 turns it off), and answers with verbose result codes
("\r\nOK\r\n"). What it answers to the dial command is scripted per attempt:
"CONNECT 9600" (then it carries data: what the client sends is kept, and
send() writes to the client), "BUSY", "NO CARRIER", "NO DIALTONE", "ERROR",
"silence" (no answer at all) or "flood" (bytes without line ends, without
end). The init reply may be scripted the same way ("OK", "ERROR",
"silence", "ok" in lower case...).

With plain=True it is no modem at all: a device that keeps what arrives.

The client closing its port (the last opener of the slave) is how DTR
drops on a pty; the peer records it as "line dropped".
"""
import os
import select
import termios
import threading
import time


class ModemPeer:
    def __init__(self, link, init=("OK",), dial=("CONNECT 9600",), plain=False, echo=True):
        self.master, slave = os.openpty()
        self.slave_path = os.ttyname(slave)
        os.close(slave)
        # A client that stops reading must not stop the peer.
        os.set_blocking(self.master, False)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(self.slave_path, link)
        self.link = link
        self.init = list(init)
        self.dial = list(dial)
        self.plain = plain
        self.echo = echo
        self.commands = []     # every command line received, in order
        self.events = []       # "line dropped", ...
        self.data = b""        # received in data mode (or plain)
        self.connected = False
        self.flooding = False
        self._line = b""
        self._lock = threading.Lock()
        self._stop = False
        self._open = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    # ---- for tests -------------------------------------------------------

    def send(self, data):
        self._write(data)

    def _write(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def settings(self):
        """The line settings the client set (a pty pair shares one set)."""
        return termios.tcgetattr(self.master)

    def wait_for(self, what, timeout=10.0):
        """Waits until what() is true; returns its last value."""
        end = time.time() + timeout
        while time.time() < end:
            with self._lock:
                v = what()
            if v:
                return v
            time.sleep(0.05)
        with self._lock:
            return what()

    def stop(self):
        self._stop = True
        self._thread.join(2)
        os.close(self.master)
        if os.path.islink(self.link):
            os.unlink(self.link)

    # ---- the modem -------------------------------------------------------

    def _reply(self, text):
        self._write(b"\r\n" + text.encode() + b"\r\n")

    def _command(self, line):
        text = line.decode(errors="replace").strip()
        if not text:
            return
        self.commands.append(text)
        up = text.upper()
        if not up.startswith("AT"):
            self._reply("ERROR")
            return
        body = up[2:]
        if body.startswith("D"):
            answer = self.dial.pop(0) if len(self.dial) > 1 else self.dial[0]
            if answer == "silence":
                return
            if answer == "flood":
                self.flooding = True
                return
            self._reply(answer)
            if answer.startswith("CONNECT"):
                self.connected = True
            return
        if body.startswith("E0"):
            self.echo = False
        elif body.startswith("E1"):
            self.echo = echo
        if body.startswith("Z") or body.startswith("&F") or body == "":
            answer = self.init.pop(0) if len(self.init) > 1 else self.init[0]
            if answer != "silence":
                self._reply(answer)
            return
        if body.startswith("H"):
            self.events.append("hung up")
            self.flooding = False
        self._reply("OK")

    def _received(self, data):
        if self.plain or self.connected:
            self.data += data
            return
        for b in data:
            c = bytes([b])
            if self.echo:
                self._write(c)
            if c == b"\r":
                line, self._line = self._line, b""
                self._command(line)
            elif c != b"\n" and len(self._line) < 256:
                self._line += c

    def _run(self):
        while not self._stop:
            if self.flooding:
                self._write(b"x" * 512)
            r, _, _ = select.select([self.master], [], [], 0.01)
            if not r:
                continue
            try:
                data = os.read(self.master, 4096)
            except BlockingIOError:
                continue
            except OSError:
                # Nobody has the slave open.
                with self._lock:
                    if self._open:
                        self._open = False
                        self.events.append("line dropped")
                        self.connected = False
                        self.flooding = False
                time.sleep(0.02)
                continue
            with self._lock:
                self._open = True
                self._received(data)
