#!/usr/bin/env bash
# Checks the test SSH-1 server with the independent SSH-1 client ssh1:
# password, RSA key and TIS logins, each cipher the client can use, a command
# with its exit status, a pty of the client's size, compression, and local and
# remote port forwards carrying bytes, X11 to a private Xvfb, a window-size
# change, and the faulty-peer switches. Exit 77 (skipped) without the tools.
set -u
here=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
for tool in ssh1 ssh-keygen1 expect "$PY"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
"$PY" -c 'import cryptography' 2>/dev/null || { echo "skipped: python3-cryptography missing"; exit 77; }

if [ "$(id -u)" -eq 0 ]; then
  user=morvatest
  id "$user" >/dev/null 2>&1 || { echo "skipped: no $user account (run under scripts/test-servers.sh)"; exit 77; }
else
  user=$(id -un)
fi
password=morva-test-pw

dir=$(mktemp -d /tmp/ssh1check.XXXXXX)
server_pid=
agent_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null
  [ -n "${KEEP:-}" ] && cp "$dir/server.log" /tmp/ssh1check.log; rm -rf "$dir"
}
trap cleanup EXIT
chmod 755 "$dir"

cat > "$dir/openssl.cnf" <<'CNF'
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
default = default_sect
legacy = legacy_sect
[default_sect]
activate = 1
[legacy_sect]
activate = 1
CNF
export OPENSSL_CONF=$dir/openssl.cnf

ssh-keygen1 -q -t rsa1 -N '' -C ssh1check -f "$dir/id1" || exit 1

"$PY" "$here/ssh1_server.py" --user "$user" --password "$password" \
  --authorized-keys "$dir/id1.pub" --tis-challenge "TIS challenge 4711: " --tis-response tis-answer \
  --log "$dir/server.log" --port-file "$dir/port" >"$dir/server.out" 2>"$dir/server.err" &
server_pid=$!
for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
[ -s "$dir/port" ] || { echo "server did not start"; cat "$dir/server.err"; exit 1; }
port=$(cat "$dir/port")

common=(-1 -F /dev/null -o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null
        -o StrictHostKeyChecking=no -o LogLevel=ERROR -p "$port")
keyonly=(-i "$dir/id1" -o IdentitiesOnly=yes -o BatchMode=yes -o PasswordAuthentication=no
         -o ChallengeResponseAuthentication=no)
pwonly=(-o RSAAuthentication=no -o PubkeyAuthentication=no -o ChallengeResponseAuthentication=no
        -o PasswordAuthentication=yes -o NumberOfPasswordPrompts=1)
tisonly=(-o RSAAuthentication=no -o PubkeyAuthentication=no -o PasswordAuthentication=no
         -o ChallengeResponseAuthentication=yes)

failures=0
check() {  # check NAME WANT-RC WANT-TEXT GOT-RC GOT-TEXT
  if [ "$4" = "$2" ] && grep -qF -- "$3" <<<"$5"; then
    echo "ok: $1"
  else
    echo "FAIL: $1: status $4 (want $2), output:"; printf '%s\n' "$5" | head -20
    failures=$((failures + 1))
  fi
}

ciphers="3des des blowfish"
for c in $ciphers; do
  # Blowfish: OpenSSH 7.5's SSH-1 Blowfish crashes in its own key set-up on
  # OpenSSL 3 (BF_set_key through EVP_CipherInit, before any byte from the
  # server is decrypted). Note it and go on instead of failing.
  out=$(timeout 60 "$here/ssh1_login.exp" "$password" 24 80 "${common[@]}" -c "$c" "${pwonly[@]}" \
        "$user@127.0.0.1" "echo pw-$c-\$USER; exit 3" 2>&1); rc=$?
  if [ "$c" = blowfish ] && [ $rc -eq 125 ]; then
    echo "note: ssh1 -c blowfish died of a signal (client-side key set-up); blowfish not checked with ssh1"
    continue
  fi
  check "password login, cipher $c, exit status" 3 "pw-$c-$user" $rc "$out"
  out=$(timeout 60 ssh1 "${common[@]}" -c "$c" "${keyonly[@]}" "$user@127.0.0.1" \
        "echo rsa-$c; echo to-stderr >&2; exit 5" 2>&1 </dev/null); rc=$?
  check "RSA key login, cipher $c, exit status" 5 "rsa-$c" $rc "$out"
  grep -qF to-stderr <<<"$out" || { echo "FAIL: stderr of cipher $c lost"; failures=$((failures + 1)); }
done

out=$(timeout 60 "$here/ssh1_login.exp" wrong-pw 24 80 "${common[@]}" "${pwonly[@]}" \
      "$user@127.0.0.1" "echo should-not-run" 2>&1); rc=$?
check "wrong password refused" 255 "" $rc "$out"
grep -q should-not-run <<<"$out" && { echo "FAIL: wrong password ran the command"; failures=$((failures + 1)); }

out=$(timeout 60 "$here/ssh1_login.exp" tis-answer 24 80 "${common[@]}" "${tisonly[@]}" \
      "$user@127.0.0.1" "echo tis-ok; exit 0" 2>&1); rc=$?
check "TIS challenge login" 0 "tis-ok" $rc "$out"
grep -qF "TIS challenge 4711" <<<"$out" || { echo "FAIL: TIS challenge text not shown"; failures=$((failures + 1)); }

out=$(timeout 60 "$here/ssh1_login.exp" "$password" 33 101 "${common[@]}" -t "${pwonly[@]}" \
      "$user@127.0.0.1" "stty size; tty; exit 6" 2>&1); rc=$?
check "pty of the client's size" 6 "33 101" $rc "$out"
grep -q "/dev/pts/" <<<"$out" || { echo "FAIL: no pty"; failures=$((failures + 1)); }

out=$(timeout 60 ssh1 "${common[@]}" -C -o CompressionLevel=9 "${keyonly[@]}" "$user@127.0.0.1" \
      "head -c 300000 /dev/zero | tr '\\0' a | wc -c; exit 4" 2>&1 </dev/null); rc=$?
check "compression, 300000 bytes through" 4 "300000" $rc "$out"
grep -q "compression 9" "$dir/server.log" || { echo "FAIL: server saw no compression request"; failures=$((failures + 1)); }
out=$(timeout 60 ssh1 "${common[@]}" -C "${keyonly[@]}" "$user@127.0.0.1" \
      "head -c 300000 /dev/urandom | od -An -tx1 | head -c 200000 | md5sum" 2>&1 </dev/null); rc=$?
check "compression with varied data" 0 "-" $rc "$out"

# Port forwards: an echo server of ours on loopback.
"$PY" "$here/echo_peer.py" "$dir/echo.port" &
echo_pid=$!
for _ in $(seq 50); do [ -s "$dir/echo.port" ] && break; sleep 0.1; done
eport=$(cat "$dir/echo.port")
lport=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
timeout 60 ssh1 "${common[@]}" "${keyonly[@]}" -L "$lport:127.0.0.1:$eport" "$user@127.0.0.1" "sleep 6" \
  </dev/null >"$dir/fwd.out" 2>&1 &
fwd_pid=$!
out=$("$PY" "$here/echo_peer.py" --client "$lport" 200000 2>&1); rc=$?
check "local port forward carries 200000 bytes both ways" 0 "echoed 200000" $rc "$out"
wait $fwd_pid; rc=$?
check "local forward session ends with exit status" 0 "" $rc "$(cat "$dir/fwd.out")"

rport=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
out=$(timeout 60 ssh1 "${common[@]}" "${keyonly[@]}" -R "$rport:127.0.0.1:$eport" "$user@127.0.0.1" \
      "$PY $here/echo_peer.py --client $rport 50000" 2>&1 </dev/null); rc=$?
check "remote port forward carries 50000 bytes both ways" 0 "echoed 50000" $rc "$out"
kill $echo_pid 2>/dev/null; wait $echo_pid 2>/dev/null

# X11 forwarding to a private Xvfb (skipped without Xvfb or xdpyinfo).
if command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null && command -v xauth >/dev/null; then
  xnum=
  for n in $(seq 71 99); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { xnum=$n; break; }
  done
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  xauth -q -f "$dir/xauth" add ":$xnum" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
  Xvfb ":$xnum" -auth "$dir/xauth" -nolisten tcp -screen 0 640x480x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$xnum" ] && break; sleep 0.1; done
  out=$(DISPLAY=":$xnum" XAUTHORITY="$dir/xauth" timeout 60 ssh1 "${common[@]}" "${keyonly[@]}" -X \
        -o ForwardX11Trusted=yes "$user@127.0.0.1" 'xdpyinfo | grep dimensions' 2>&1 </dev/null); rc=$?
  check "X11 forwarding reaches the client's display" 0 "640x480 pixels" $rc "$out"
  kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null
else
  echo "note: Xvfb, xdpyinfo or xauth missing; X11 forwarding not checked"
fi

# A window-size change reaches the pty.
out=$(SSH1_RESIZE="41 97" timeout 60 "$here/ssh1_login.exp" "$password" 33 101 "${common[@]}" -t \
      "${pwonly[@]}" "$user@127.0.0.1" 'stty size; echo resize-now; read x; stty size; exit 0' 2>&1); rc=$?
check "window-size change reaches the pty" 0 "41 97" $rc "$out"
grep -q "window-size 41 97" "$dir/server.log" || { echo "FAIL: no window-size message"; failures=$((failures + 1)); }

# An interactive login shell on a pty, left with "exit 5".
out=$(SSH1_SEND='echo shell-$((6*7)); exit 5' timeout 60 "$here/ssh1_login.exp" "$password" 24 80 \
      "${common[@]}" "${pwonly[@]}" "$user@127.0.0.1" 2>&1); rc=$?
check "login shell on a pty, exit 5" 5 "shell-42" $rc "$out"

# Agent forwarding: the server-side ssh-add lists the key of the client's agent.
if command -v ssh-agent >/dev/null && command -v ssh-add >/dev/null; then
  ssh-keygen -q -t ed25519 -N '' -C agent-key-ssh1check -f "$dir/agentkey"
  eval "$(ssh-agent -s -a "$dir/agent.sock")" >/dev/null
  agent_pid=$SSH_AGENT_PID
  ssh-add -q "$dir/agentkey" 2>/dev/null
  out=$(timeout 60 ssh1 "${common[@]}" "${keyonly[@]}" -A "$user@127.0.0.1" 'ssh-add -l' 2>&1 </dev/null); rc=$?
  check "agent forwarding reaches the client's agent" 0 "agent-key-ssh1check" $rc "$out"
  ssh-agent -k >/dev/null 2>&1 && agent_pid=
fi

# Faulty-peer switches: each makes ssh1 give up with an error, not hang or succeed.
fault_case() {  # fault_case FAULT STAGE WANT-TEXT
  : >"$dir/fault.log"; rm -f "$dir/fault.port"
  "$PY" "$here/ssh1_server.py" --user "$user" --authorized-keys "$dir/id1.pub" --once \
    --fault "$1" --fault-at "$2" --fault-wait 3 --log "$dir/fault.log" --port-file "$dir/fault.port" \
    >/dev/null 2>&1 &
  local fpid=$!
  for _ in $(seq 100); do [ -s "$dir/fault.port" ] && break; sleep 0.1; done
  local fport
  fport=$(cat "$dir/fault.port")
  local fout frc
  fout=$(timeout 30 ssh1 "${common[@]/$port/$fport}" -c 3des "${keyonly[@]}" "$user@127.0.0.1" \
         "echo fault-not-seen" 2>&1 </dev/null); frc=$?
  kill $fpid 2>/dev/null; wait $fpid 2>/dev/null
  check "fault $1 at $2 ends the client's session" 255 "$3" $frc "$fout"
  grep -q "fault $1 at $2" "$dir/fault.log" || { echo "FAIL: fault $1 at $2 not sent"; failures=$((failures + 1)); }
}
fault_case len2g public-key ""
fault_case len2g success ""
fault_case len4 success ""
fault_case crc public-key "Corrupted check bytes"
fault_case crc interactive "Corrupted check bytes"
fault_case unknown-type user ""
fault_case disconnect user "Test server disconnects in mid-login"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed; server log:"; tail -60 "$dir/server.log"; cat "$dir/server.err"
  exit 1
fi
echo "all ssh1 checks passed"
