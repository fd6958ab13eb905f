# X11 and agent forwarding: a private sshd with X11Forwarding and
# AllowAgentForwarding (password logins, and the test key fixture
# tests/data/keys/rsa.pub for public-key ones), and Xvfb with a random
# MIT-MAGIC-COOKIE-1 in a private X authority file, reached over TCP
# through a socat bridge on loopback. Sets MORVA_PEER_FWD_SSHD (the port),
# MORVA_PEER_FWD_X11 (the bridge's display, 127.0.0.1:N), MORVA_PEER_FWD_XAUTH
# (the authority file, with entries for the bridge and the local socket)
# and MORVA_PEER_FWD_SSHD_LOG.
for bin in /usr/sbin/sshd /usr/bin/Xvfb /usr/bin/xauth /usr/bin/socat; do
  [ -x "$bin" ] || { echo "$bin is missing (run scripts/setup.sh)" >&2; exit 1; }
done
fdir="$dir/x11agent"
mkdir -p "$fdir" /run/sshd
chmod 755 "$fdir"
src=${MORVA_SOURCE_DIR:-$(cd "$here/../.." && pwd)}

xdisp=
for _ in $(seq 50); do
  d=$((400 + RANDOM % 500))
  if [ ! -e "/tmp/.X$d-lock" ] && [ ! -e "/tmp/.X11-unix/X$d" ]; then xdisp=$d; break; fi
done
[ -n "$xdisp" ] || { echo "no free X display number" >&2; exit 1; }
bport=
for _ in $(seq 50); do
  p=$(free_port)
  if [ "$p" -gt 6000 ]; then bport=$p; break; fi
done
cookie=$("$PY" -c 'import secrets;print(secrets.token_hex(16))')
xauth -q -f "$fdir/xauth" add ":$xdisp" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
xauth -q -f "$fdir/xauth" add "127.0.0.1:$((bport - 6000))" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
chmod 644 "$fdir/xauth"
Xvfb ":$xdisp" -auth "$fdir/xauth" -nolisten tcp -screen 0 640x480x24 >"$fdir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$xdisp" ] && break; sleep 0.05; done
socat "TCP-LISTEN:$bport,bind=127.0.0.1,reuseaddr,fork" "UNIX-CONNECT:/tmp/.X11-unix/X$xdisp" \
  >"$fdir/socat.log" 2>&1 &
pids+=($!)
wait_port "$bport"

sport=$(free_port)
ssh-keygen -q -t rsa -b 2048 -N '' -f "$fdir/host_rsa" >/dev/null
cp "$src/tests/data/keys/rsa.pub" "$fdir/authorized_keys"
chmod 644 "$fdir/authorized_keys"
cat >"$fdir/sshd_config" <<CONF
Port $sport
ListenAddress 127.0.0.1
AddressFamily inet
HostKey $fdir/host_rsa
PidFile $fdir/sshd.pid
AuthorizedKeysFile none
AuthorizedKeysCommand /bin/cat $fdir/authorized_keys
AuthorizedKeysCommandUser root
StrictModes no
UsePAM no
PasswordAuthentication yes
X11Forwarding yes
X11UseLocalhost yes
XAuthLocation /usr/bin/xauth
AllowAgentForwarding yes
LogLevel DEBUG1
CONF
/usr/sbin/sshd -D -e -f "$fdir/sshd_config" -E "$fdir/sshd.log" >"$fdir/sshd.out" 2>&1 &
pids+=($!)
wait_port "$sport"
export MORVA_PEER_FWD_SSHD=$sport MORVA_PEER_FWD_X11="127.0.0.1:$((bport - 6000))"
export MORVA_PEER_FWD_XAUTH="$fdir/xauth" MORVA_PEER_FWD_SSHD_LOG="$fdir/sshd.log"
