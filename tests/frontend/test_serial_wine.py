#!/usr/bin/python3
"""Serial sessions of morva.exe under Wine, on COM ports mapped to ptys.

COM11 to COM14 of the build tree's Wine prefix lead to links in
$MORVA_BINARY_DIR/serial (scripts/wine-fixture.sh); each test points one at
a pty of its own, held by the scripted peer of tests/transport/modem_peer.py
(a plain device, or a Hayes modem). morva.exe runs a saved session of the
test's own; build/win32/uiprobe.exe reads and presses its windows.
"""
import os
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

SRC = os.environ.get("MORVA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("MORVA_BINARY_DIR", os.path.join(SRC, "build", "win32"))
sys.path.insert(0, os.path.join(SRC, "tests", "transport"))
from modem_peer import ModemPeer  # noqa: E402

WINE_RUN = os.path.join(SRC, "scripts", "wine-run")
ROOT = r"HKEY_CURRENT_USER\Software\Oxtenbridge\Halde\Sessions"
LOCATIONS = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Telephony\Locations"
ENV = dict(os.environ, MORVA_BINARY_DIR=BIN)


def wine(*args, timeout=90):
    t0 = time.time()
    r = subprocess.run([WINE_RUN, *args], cwd=BIN, env=ENV, capture_output=True, timeout=timeout)
    if time.time() - t0 > 10:
        print("slow (%.1f s): %s" % (time.time() - t0, " ".join(args[1:])), file=sys.stderr)
    return r.returncode, r.stdout.decode(errors="replace").replace("\r\n", "\n")


def probe(*args):
    return wine(os.path.join(BIN, "uiprobe.exe"), *args)


def windows():
    code, out = probe("list")
    rows = []
    for line in out.splitlines():
        f = line.split("\t")
        if len(f) >= 5:
            rows.append({"hwnd": f[0], "pid": f[1], "visible": f[2] == "1", "cls": f[3],
                         "title": f[4]})
    return rows


def wait_window(match, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        for w in windows():
            if w["visible"] and match(w):
                return w
        time.sleep(0.2)
    return None


def controls(hwnd):
    """id -> (visible, enabled, text)"""
    code, out = probe("states", hwnd)
    result = {}
    for line in out.splitlines():
        f = line.split("\t")
        if len(f) >= 4:
            result[int(f[0])] = (f[1] == "1", f[2] == "1", f[3])
    return result


def import_reg(text):
    with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False, dir=BIN) as f:
        f.write("REGEDIT4\n\n" + text + "\n")
        name = f.name
    try:
        wine("reg", "import", "Z:" + name.replace("/", "\\"))
    finally:
        os.unlink(name)


def reg_value(name, value):
    if isinstance(value, int):
        return '"%s"=dword:%08x' % (name, value)
    return '"%s"="%s"' % (name, value.replace("\\", "\\\\").replace('"', '\\"'))


def save_session(name, **settings):
    base = dict(Protocol="serial", WarnOnClose=0, CloseOnExit=1, SerialUseWindowsLocations=0,
                LocalEcho=2, LocalEdit=2)
    base.update(settings)
    key = ROOT + "\\" + name.replace(" ", "%20")
    wine("reg", "delete", key, "/f")
    import_reg("[%s]\n%s\n" % (key, "\n".join(reg_value(k, v) for k, v in base.items())))


# Progress window controls.
LINE1, LINE2, OK, HELP, CANCEL = 1001, 1002, 1, 1005, 2
REDIAL = 816


class Morva:
    def __init__(self, *args):
        self.proc = subprocess.Popen([WINE_RUN, os.path.join(BIN, "morva.exe"), *args], cwd=BIN,
                                     env=ENV, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.window = None

    def wait_main(self, title_start, timeout=15):
        self.window = wait_window(lambda w: w["cls"] == "Morva" and
                                  w["title"].startswith(title_start), timeout)
        return self.window

    def title(self):
        code, out = probe("text", self.window["hwnd"])
        return out.rstrip("\n")

    def wait_title(self, title, timeout=10):
        end = time.time() + timeout
        while time.time() < end and self.title() != title:
            time.sleep(0.1)
        return self.title()

    def progress(self, heading=None, timeout=10):
        pid = self.window["pid"]
        return wait_window(lambda w: w["cls"] == "#32770" and w["pid"] == pid and
                           (heading is None or w["title"] == heading), timeout)

    def progress_gone(self, timeout=10):
        end = time.time() + timeout
        pid = self.window["pid"]
        while time.time() < end:
            if not any(w["cls"] == "#32770" and w["pid"] == pid and w["visible"]
                       for w in windows()):
                return True
            time.sleep(0.2)
        return False

    def close(self):
        if self.window:
            probe("close", self.window["hwnd"])
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def link(n):
    return os.path.join(BIN, "serial", "com%d" % n)


def wait_lines(ctl_of, want, timeout=10):
    """Waits until the progress window's two lines read `want`."""
    end = time.time() + timeout
    got = None
    while time.time() < end:
        c = ctl_of()
        got = (c.get(LINE1, (0, 0, ""))[2], c.get(LINE2, (0, 0, ""))[2])
        if got == want:
            break
        time.sleep(0.15)
    return got


class SerialLine(unittest.TestCase):
    def setUp(self):
        self.peer = ModemPeer(link(11), plain=True)

    def tearDown(self):
        self.peer.stop()

    def test_bytes_both_ways_and_line_settings_at_the_peer(self):
        rows = [
            (dict(SerialBaudRate=19200, SerialStopBits=2, SerialFlowControl=1),
             termios.B19200, True, True, False),
            (dict(SerialBaudRate=2400, SerialFlowControl=2), termios.B2400, False, False, True),
            (dict(SerialBaudRate=115200, SerialFlowControl=0), termios.B115200, False, False,
             False),
        ]
        for settings, speed, cstopb, crtscts, xon in rows:
            with self.subTest(settings=settings):
                save_session("serial wine line", PortNumber=11, **settings)
                m = Morva("-load", "serial wine line")
                try:
                    self.assertIsNotNone(m.wait_main("COM11 - Morva"))
                    t = self.peer.wait_for(lambda: self.peer.settings()
                                           if self.peer.settings()[4] == speed else None)
                    self.assertIsNotNone(t, "speed")
                    iflag, oflag, cflag, lflag, ispeed, ospeed = t[:6]
                    self.assertEqual(ospeed, speed)
                    self.assertEqual(bool(cflag & termios.CSTOPB), cstopb)
                    self.assertEqual(bool(cflag & termios.CRTSCTS), crtscts)
                    self.assertEqual(bool(iflag & termios.IXON), xon)
                    self.assertEqual(bool(iflag & termios.IXOFF), xon)
                    # The same as stty shows it on the peer's side.
                    stty = subprocess.run(["stty", "-F", self.peer.slave_path, "-a"],
                                          capture_output=True, text=True).stdout
                    baud = {termios.B19200: 19200, termios.B2400: 2400,
                            termios.B115200: 115200}[speed]
                    self.assertIn("speed %d baud" % baud, stty)
                    self.assertIn(" crtscts" if crtscts else "-crtscts", stty)
                    self.assertIn(" ixon" if xon else "-ixon", stty)
                    self.peer.data = b""
                    probe("chars", m.window["hwnd"], "typed at the window")
                    self.assertEqual(self.peer.wait_for(
                        lambda: self.peer.data if b"window" in self.peer.data else None),
                        b"typed at the window")
                    # The peer's output reaches the terminal: it answers a
                    # status request.
                    self.peer.data = b""
                    self.peer.send(b"shown\r\n\033[5n")
                    self.assertEqual(self.peer.wait_for(lambda: self.peer.data), b"\033[0n")
                finally:
                    m.close()
                self.assertIn("line dropped",
                              self.peer.wait_for(lambda: self.peer.events) or [])
                self.peer.events.clear()

    def test_ports_that_cannot_be_opened(self):
        if os.path.lexists(link(13)):
            os.unlink(link(13))
        os.symlink("/dev/null", link(13))
        try:
            rows = [
                ("-serial COM1", "COM1", "Error initializing COM1: Error "),
                ("-serial COM13", "COM13",
                 "Error initializing COM13: Error 50: The request is not supported."),
            ]
            for args, name, reason in rows:
                with self.subTest(args=args):
                    m = Morva(*args.split())
                    box = wait_window(lambda w: w["cls"] == "#32770" and
                                      w["title"] == "Morva Error")
                    self.assertIsNotNone(box)
                    code, out = probe("msgbox", box["hwnd"])
                    self.assertIn("text: Unable to open connection to\n%s\n%s" % (name, reason),
                                  out)
                    probe("press", box["hwnd"], "OK")
                    self.assertEqual(m.proc.wait(15), 0)
        finally:
            os.unlink(link(13))


class LineProgram:
    """serial_line.exe: the back end without a window, commands on stdin."""

    def __init__(self, port, baud):
        self.proc = subprocess.Popen([WINE_RUN, os.path.join(BIN, "serial_line.exe"), str(port),
                                      str(baud)], cwd=BIN, env=ENV, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self._t = threading.Thread(target=self._read, daemon=True)
        self._t.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode(errors="replace").rstrip("\r\n"))

    def command(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def wait_line(self, start, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            for line in self.lines:
                if line.startswith(start):
                    return line
            time.sleep(0.05)
        return None

    def close(self):
        try:
            self.command("quit")
            self.proc.wait(15)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class MidSession(unittest.TestCase):
    """Settings changed through the back end's apply_settings reach the
    line; the pump polls the pty (its port events are not available)."""

    def test_port_list_names_the_mapped_ports(self):
        code, out = wine(os.path.join(BIN, "serial_line.exe"), "list")
        self.assertEqual(code, 0)
        entries = out.strip().split("|")
        for n in (11, 12, 13, 14):
            self.assertIn("COM%d\t%d" % (n, n), entries)

    def test_speed_change_break_and_data_through_the_polling_pump(self):
        peer = ModemPeer(link(14), plain=True)
        line = LineProgram(14, 9600)
        try:
            self.assertEqual(line.wait_line("open"), "open COM14")
            self.assertEqual(peer.wait_for(lambda: peer.settings()[5] == termios.B9600), True)
            line.command("baud 38400")
            self.assertEqual(line.wait_line("applied"), "applied 38400")
            self.assertEqual(peer.settings()[5], termios.B38400)
            line.command("send over the line")
            self.assertEqual(peer.wait_for(lambda: peer.data if b"line" in peer.data else None),
                             b"over the line")
            peer.send(b"back")
            self.assertEqual(line.wait_line("got"), "got back")
            # Wine accepts a break on a pty without passing it on; the line
            # is held in break for 100 ms.
            line.command("break")
            ms = int(line.wait_line("break").split()[1])
            self.assertGreaterEqual(ms, 90)
        finally:
            line.close()
            peer.stop()


class Dialing(unittest.TestCase):
    NUMBER = "5550123"

    def start(self, init=("OK",), dial=("CONNECT 9600",), echo=True, **settings):
        self.peer = ModemPeer(link(12), init=init, dial=dial, echo=echo)
        base = dict(PortNumber=12, HostName=self.NUMBER, SerialDialTimeout=30,
                    SerialRedialTimeout=60, SerialRedialAttempts=3)
        base.update(settings)
        save_session("serial wine dial", **base)
        self.m = Morva("-load", "serial wine dial")
        self.assertIsNotNone(self.m.wait_main(self.NUMBER + " - Morva"))

    def tearDown(self):
        if getattr(self, "m", None):
            self.m.close()
        if getattr(self, "peer", None):
            self.peer.stop()

    def commands(self, n, timeout=10):
        return self.peer.wait_for(lambda: list(self.peer.commands)
                                  if len(self.peer.commands) >= n else None, timeout) or \
            list(self.peer.commands)

    def test_progress_through_a_successful_dial_then_data_and_hang_up_on_close(self):
        # Without echo line 2 keeps what the dialer put there.
        self.start(init=("silence",), dial=("silence",), echo=False)
        p = self.m.progress("Dialing progress")
        self.assertIsNotNone(p)
        self.assertEqual(self.m.title(), self.NUMBER + " - Morva (Dialing)")
        self.assertEqual(wait_lines(lambda: controls(p["hwnd"]), ("Initializing modem:", "ATZ")),
                         ("Initializing modem:", "ATZ"))
        c = controls(p["hwnd"])
        self.assertEqual(c[CANCEL], (True, True, "Cancel"))
        self.assertFalse(c[OK][0])
        self.assertFalse(c[HELP][0])
        self.peer.send(b"\r\nOK\r\n")
        self.assertEqual(wait_lines(lambda: controls(p["hwnd"]), ("Dialing number:", self.NUMBER)),
                         ("Dialing number:", self.NUMBER))
        self.assertEqual(self.commands(2), ["ATZ", "ATDT" + self.NUMBER])
        self.peer.send(b"\r\nCONNECT 9600\r\n")
        self.peer.connected = True
        self.assertTrue(self.m.progress_gone())
        self.assertEqual(self.m.wait_title(self.NUMBER + " - Morva (Connected)"),
                         self.NUMBER + " - Morva (Connected)")
        probe("chars", self.m.window["hwnd"], "login")
        self.assertEqual(self.peer.wait_for(lambda: self.peer.data if b"n" in self.peer.data
                                            else None), b"login")
        self.peer.data = b""
        self.peer.send(b"\033[5n")
        self.assertEqual(self.peer.wait_for(lambda: self.peer.data), b"\033[0n")
        self.m.close()
        self.m = None
        self.assertIn("line dropped", self.peer.wait_for(lambda: self.peer.events) or [])

    def test_failure_replies_explain_and_offer_redial(self):
        busy = "It seems that remote side is busy with someone else's call."
        rows = [
            ("BUSY", "Dialing error", busy, "Should we try to redial?", True),
            ("NO CARRIER", "Dialing error", "It seems that remote side is not answering our call.",
             "Should we try to redial?", True),
            ("NO DIALTONE", "Dialing error", "Modem reported absence of dial tone.",
             "Please check modem line.", False),
            ("ERROR", "Dialing error",
             "Modem reported that it didn't understand our dialing command.",
             "Please check modem settings.", False),
        ]
        for reply, heading, line1, line2, offer in rows:
            with self.subTest(reply=reply):
                self.start(dial=(reply,))
                p = self.m.progress(heading)
                self.assertIsNotNone(p)
                self.assertEqual(wait_lines(lambda: controls(p["hwnd"]), (line1, line2)),
                                 (line1, line2))
                c = controls(p["hwnd"])
                self.assertEqual(c[OK][:2], (offer, offer))
                self.assertEqual(c[HELP][:2], (offer, offer))
                self.assertEqual(self.commands(2), ["ATZ", "ATDT" + self.NUMBER])
                if offer:
                    # OK redials at once, in the same window.
                    probe("press", p["hwnd"], "OK")
                    self.assertEqual(self.commands(4)[2:], ["ATZ", "ATDT" + self.NUMBER])
                    probe("press", p["hwnd"], "Cancel")
                    self.assertEqual(self.commands(5)[4], "ATH0")
                    self.assertTrue(self.m.progress_gone())
                else:
                    # The window stays with its explanation; the menu redials.
                    self.assertEqual(self.m.title(), self.NUMBER + " - Morva")
                    probe("syscommand", self.m.window["hwnd"], str(REDIAL))
                    self.assertEqual(self.commands(4)[2:], ["ATZ", "ATDT" + self.NUMBER])
                    self.assertIsNotNone(self.m.progress(heading))
                    probe("press", p["hwnd"], "Cancel")
                    self.assertTrue(self.m.progress_gone())
                self.m.close()
                self.m = None
                self.peer.stop()
                self.peer = None

    def test_init_error(self):
        self.start(init=("ERROR",))
        p = self.m.progress("Modem initialization error")
        self.assertIsNotNone(p)
        self.assertEqual(
            wait_lines(lambda: controls(p["hwnd"]),
                       ("Modem reported that it didn't understand our initialization command.",
                        "Please check modem settings.")),
            ("Modem reported that it didn't understand our initialization command.",
             "Please check modem settings."))
        self.assertEqual(self.commands(1), ["ATZ"])

    def test_no_answer_and_a_flooding_modem_time_out(self):
        for dial in ("silence", "flood"):
            with self.subTest(dial=dial):
                self.start(dial=(dial,), SerialDialTimeout=2, SerialRedialAttempts=1,
                           SerialPrintDialingOutput=0 if dial == "flood" else 1)
                t0 = time.time()
                # One attempt allowed: the dial gives up, the window closes.
                self.assertEqual(self.commands(3, 15)[1:], ["ATDT" + self.NUMBER, "ATH0"])
                self.assertGreaterEqual(time.time() - t0, 1.5)
                self.assertTrue(self.m.progress_gone())
                self.assertEqual(self.m.wait_title(self.NUMBER + " - Morva"),
                                 self.NUMBER + " - Morva")
                self.m.close()
                self.m = None
                self.peer.stop()
                self.peer = None

    def test_timeout_offers_redial(self):
        self.start(dial=("silence",), SerialDialTimeout=2)
        p = self.m.progress("Dialing timed out", 15)
        self.assertIsNotNone(p)
        self.assertEqual(
            wait_lines(lambda: controls(p["hwnd"]),
                       ("Dialing operation timed out without connect acknowledge.",
                        "Should we try to redial?")),
            ("Dialing operation timed out without connect acknowledge.",
             "Should we try to redial?"))
        self.assertEqual(self.commands(3)[2], "ATH0")

    def test_cancel_while_initialising_hangs_up(self):
        self.start(init=("silence",))
        p = self.m.progress("Dialing progress")
        self.assertIsNotNone(p)
        self.commands(1)
        probe("press", p["hwnd"], "Cancel")
        self.assertEqual(self.commands(2), ["ATZ", "ATH0"])
        self.assertTrue(self.m.progress_gone())

    def test_tone_pulse_and_prefix_as_the_modem_receives_them(self):
        rows = [
            (dict(SerialDialMode=0), None, "ATDT" + self.NUMBER),
            (dict(SerialDialMode=1, SerialDialPrefix="9"), None, "ATDP9" + self.NUMBER),
            (dict(SerialUseWindowsLocations=1), (0, "8"), "ATDP8" + self.NUMBER),
            (dict(SerialUseWindowsLocations=1, SerialDialMode=1), (1, "0"),
             "ATDT0" + self.NUMBER),
        ]
        try:
            for settings, location, command in rows:
                with self.subTest(command=command):
                    wine("reg", "delete", LOCATIONS, "/f")
                    if location:
                        import_reg("[%s]\n%s\n\n[%s\\Location3]\n%s\n%s\n" % (
                            LOCATIONS, reg_value("CurrentID", 3), LOCATIONS,
                            reg_value("Flags", location[0]),
                            reg_value("OutsideAccess", location[1])))
                    self.start(**settings)
                    self.assertEqual(self.commands(2)[1], command)
                    self.m.close()
                    self.m = None
                    self.peer.stop()
                    self.peer = None
        finally:
            wine("reg", "delete", LOCATIONS, "/f")


if __name__ == "__main__":
    unittest.main(verbosity=2)
