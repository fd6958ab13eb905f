#!/usr/bin/env python3
"""Records the terminal fixtures: byte streams of real full-screen programs
run in an 80x24 pty (TERM=xterm, UTF-8), and the screen tmux shows for the
same stream (capture-pane), which the terminal tests compare against; and
in NAME.tmuxe the same screen with its colours and attributes
(capture-pane -e, tmux -2 with RGB on), for the per-cell comparison.

    tests/data/terminal/record_fixtures.py [NAME...]   (needs vim, less, top, git, bash, tmux)
    tests/data/terminal/record_fixtures.py --colours NAME...   (only NAME.tmuxe, from the kept NAME.bin)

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

_servers = [0]

def tmux_screen(path, colours=False):
    _servers[0] += 1
    sock = "morva-fixtures-%d-%d" % (os.getpid(), _servers[0])
    subprocess.run(["tmux", "-2", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", str(COLS), "-y", str(ROWS),
                    "stty -echo; cat %s; sleep 60" % path, ";", "set", "-g", "terminal-overrides", ",*:Tc"],
                   check=True)
    time.sleep(1.0)
    text = subprocess.run(["tmux", "-L", sock, "capture-pane", "-p"] + (["-e"] if colours else []),
                          capture_output=True, check=True).stdout
    subprocess.run(["tmux", "-L", sock, "kill-server"])
    return text

# A true-colour test pattern: the well-known awk gradient (foreground the
# complement of the background), then rows in the colon forms and one of
# indexed colours beside direct ones.
TRUECOLOUR = r"""
awk 'BEGIN{
  s="/\\/\\/\\/\\/\\"; s=s s s s s s s s;
  for (row = 0; row < 3; row++) {
    for (colnum = 0; colnum < 77; colnum++) {
      r = 255-(colnum*255/76); g = (colnum*510/76); b = (colnum*255/76) - row*40;
      if (g>255) g = 510-g; if (b < 0) b = 0;
      printf "\033[48;2;%d;%d;%dm", r,g,b;
      printf "\033[38;2;%d;%d;%dm", 255-r,255-g,255-b;
      printf "%s\033[0m", substr(s,colnum+1,1);
    }
    printf "\n";
  }
  for (colnum = 0; colnum < 64; colnum++) printf "\033[38:2::%d:%d:%dm#", colnum*4, 255-colnum*4, 128;
  printf "\033[m\n";
  for (colnum = 0; colnum < 64; colnum++) printf "\033[48:2:%d:%d:%dm ", colnum*4, colnum*4, colnum*4;
  printf "\033[m\n";
  for (colnum = 0; colnum < 32; colnum++) printf "\033[38;5;%dm\033[48;2;%d;0;0mx", colnum+16, colnum*8;
  printf "\033[m\n\033[1;38;2;10;200;30mbold \033[4mand underlined\033[7m reversed\033[m\n";
  printf "\033[48;2;40;50;60m\033[Kerased with a direct background\033[m\n";
}'
"""

def make_diff_repo():
    d = "/tmp/morva-fixture-repo"
    subprocess.run(["rm", "-rf", d])
    os.makedirs(d)
    git = ["git", "-C", d, "-c", "user.name=t", "-c", "user.email=t@t"]
    subprocess.run(git + ["init", "-q"], check=True)
    with open(os.path.join(d, "services"), "w") as f:
        f.write(open("/etc/services").read()[:6000])
    subprocess.run(git + ["add", "."], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "one"], check=True)
    text = open("/etc/services").read()[:6000].replace("tcp", "TCP/stream").replace("#", ";")
    with open(os.path.join(d, "services"), "w") as f:
        f.write(text)
    return d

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
    "truecolour": (["sh", "-c", TRUECOLOUR], ()),
    # Vim with a true-colour scheme (set termguicolors: SGR 38;2 / 48;2).
    "vim_truecolour": (["vim", "-u", "NONE", "-N", "-i", "NONE", "-c", "set termguicolors", "-c", "colorscheme habamax",
                        "-c", "syntax on", "-c", "set number cursorline", "/etc/services", "-c", "normal 30G"],
                       ((1.0, b":q!\r"),)),
    # git diff in 24-bit colours through less -R as its pager.
    "gitdiff_truecolour": (["sh", "-c", "cd /tmp/morva-fixture-repo && git -c color.ui=always "
                            "-c 'color.diff.new=#40ff80 #103020' -c 'color.diff.old=#ff6050 #301010 bold' "
                            "-c 'color.diff.meta=#c0c0ff' -c 'color.diff.frag=#ffd000 #202020' "
                            "-c 'core.pager=less -R' diff"], ((1.0, b" "), (1.5, b"q"))),
    # bash with readline's bracketed paste (on by default): a paste arrives
    # bracketed, is echoed and run.
    "bash_paste": (["bash", "--norc", "--noprofile", "-i"],
                   ((0.5, b"PS1='\\[\\e[38;2;90;200;250m\\]paste\\[\\e[m\\]$ '\r"),
                    (0.9, b"\x1b[200~echo pasted; printf '\\e[48;2;1;2;3mX\\e[m\\n'\x1b[201~"), (1.2, b"\r"), (1.6, b"exit\r"))),
}

COLOUR_FIXTURES = ["ls_color", "vim", "less", "top", "truecolour", "vim_truecolour", "gitdiff_truecolour", "bash_paste"]

def write_colours(name):
    path = os.path.join(HERE, name + ".bin")
    with open(os.path.join(HERE, name + ".tmuxe"), "wb") as f:
        f.write(tmux_screen(path, colours=True))

def main():
    args = sys.argv[1:]
    if args and args[0] == "--colours":
        for name in args[1:]:
            write_colours(name)
        return
    names = args or list(FIXTURES)
    for name in names:
        argv, keys = FIXTURES[name]
        if name.startswith("gitdiff"):
            make_diff_repo()
        data = cut_alt_exit(run(argv, keys))
        path = os.path.join(HERE, name + ".bin")
        with open(path, "wb") as f:
            f.write(data)
        with open(os.path.join(HERE, name + ".tmux"), "wb") as f:
            f.write(tmux_screen(path))
        if name in COLOUR_FIXTURES:
            write_colours(name)
        print(name, len(data), "bytes")

main()
