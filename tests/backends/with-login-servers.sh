#!/usr/bin/env bash
# with-login-servers.sh COMMAND...
# Runs COMMAND with a private openbsd-inetd on 127.0.0.1 offering telnetd
# and rlogind on free ports, given to it as MORVA_TELNET_PORT and
# MORVA_RLOGIN_PORT. The servers log in the test account (made by
# scripts/test-servers.sh). inetd is stopped by its PID when COMMAND ends.
set -u
py=/usr/bin/python3
for bin in /usr/sbin/inetd /usr/sbin/telnetd /usr/sbin/in.rlogind; do
  if [ ! -x "$bin" ]; then
    echo "with-login-servers: $bin is missing (run scripts/setup.sh)" >&2
    exit 1
  fi
done
if ! id morvatest >/dev/null 2>&1; then
  echo "with-login-servers: the test account morvatest is missing (run through scripts/test-servers.sh)" >&2
  exit 1
fi
dir=$(mktemp -d /tmp/morva-logins.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# Free ports are picked by binding port 0 and letting go, so another
# process may take one before inetd binds it (inetd then retries only a
# minute later): start again on new ports unless both are listening.
ready=
for attempt in 1 2 3 4 5; do
  read -r tport rport < <($py -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
  printf '127.0.0.1:%s\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\ttelnetd -h\n' "$tport" >"$dir/inetd.conf"
  printf '127.0.0.1:%s\tstream\ttcp\tnowait\troot\t/usr/sbin/in.rlogind\tin.rlogind\n' "$rport" >>"$dir/inetd.conf"
  /usr/sbin/inetd -i "$dir/inetd.conf" </dev/null >"$dir/inetd.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    # A bare bind test (connecting would start a server session for
    # nothing): both ports must be taken.
    if $py -c "
import socket, sys
for p in ($tport, $rport):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(('127.0.0.1', p))
    except OSError:
        continue
    sys.exit(1)
" 2>/dev/null; then
      ready=1
      break
    fi
    sleep 0.05
  done
  [ -n "$ready" ] && break
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
done
if [ -z "$ready" ]; then
  echo "with-login-servers: inetd did not start:" >&2
  cat "$dir/inetd.log" >&2
  exit 1
fi
export MORVA_TELNET_PORT=$tport MORVA_RLOGIN_PORT=$rport
"$@"
