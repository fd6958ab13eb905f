#!/usr/bin/env python3
"""Records the terminal fixtures: byte streams of real full-screen programs
run in an 80x24 pty (TERM=xterm, UTF-8), and the screen tmux shows for the
same stream (capture-pane), which the terminal tests compare against.

    tests/data/terminal/record_fixtures.py      (needs vim, less, top, tmux)

For programs that leave the alternate screen on exit, the stream is cut
just before that, so the fixture holds the program's own display."""
import fcntl, os, pty, select, struct, subprocess, sys, termios, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS, COLS = 24, 80

def run(argv, keys=()):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8", COLUMNS=str(COLS), LINES=str(ROWS))
        os.execvp(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    out = b""
    pending = list(keys)
    t0 = time.time()
    while True:
        if pending and time.time() - t0 > pending[0][0]:
            os.write(fd, pending.pop(0)[1])
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
        if time.time() - t0 > 10:
            os.kill(pid, 9)
            break
    os.waitpid(pid, 0)
    return out

def cut_alt_exit(data):
    for seq in (b"\x1b[?1049l", b"\x1b[?1047l", b"\x1b[?47l"):
        i = data.rfind(seq)
        if i >= 0:
            return data[:i]
    return data

def tmux_screen(path):
    sock = "morva-fixtures-%d" % os.getpid()
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", str(COLS), "-y", str(ROWS),
                    "stty -echo; cat %s; sleep 60" % path], check=True)
    time.sleep(1.0)
    text = subprocess.run(["tmux", "-L", sock, "capture-pane", "-p"], capture_output=True, check=True).stdout
    subprocess.run(["tmux", "-L", sock, "kill-server"])
    return text

FIXTURES = {
    "ls_color": (["sh", "-c", "ls --color=always -l -a /usr/share/doc | head -40"], ()),
    "vim": (["vim", "-u", "NONE", "-N", "-i", "NONE", "-c", "syntax on", "-c", "set number", "/etc/services",
             "-c", "normal 40G"], ((1.0, b":q!\r"),)),
    "less": (["less", "/etc/services"], ((0.7, b" "), (1.0, b"/tcp\r"), (1.5, b"q"))),
    "top": (["top", "-n", "2", "-d", "0.5"], ()),
    "vim_scroll": (["vim", "-u", "NONE", "-N", "-i", "NONE", "-c", "set scrolloff=0", "-c", "split", "/etc/services"],
                   ((0.8, b"\x04"), (1.0, b"\x04"), (1.2, b"\x19\x19"), (1.4, b"Oh\xc3\xa9llo \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 tail\x1b"),
                    (1.6, b"\x17j\x05\x05"), (1.8, b"dd"), (2.2, b":q!\r:q!\r"))),
    "utf8_wide": (["sh", "-c", "printf '\\344\\270\\255\\346\\226\\207 caf\\303\\251 e\\314\\201\\314\\202 '; "
                   "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13; do printf '\\344\\270\\255\\346\\226\\207'; done; echo; "
                   "printf 'wide at edge: %074d\\344\\270\\255x\\n' 0"], ()),
}

def main():
    names = sys.argv[1:] or list(FIXTURES)
    for name in names:
        argv, keys = FIXTURES[name]
        data = cut_alt_exit(run(argv, keys))
        path = os.path.join(HERE, name + ".bin")
        with open(path, "wb") as f:
            f.write(data)
        with open(os.path.join(HERE, name + ".tmux"), "wb") as f:
            f.write(tmux_screen(path))
        print(name, len(data), "bytes")

main()
