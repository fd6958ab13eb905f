# Our AsyncSSH server (tests/ssh/peers/asyncssh_server.py) for what no
# packaged server sends: MORVA_PEER_ASYNCSSH (everything, behaviour by user
# name), MORVA_PEER_ASYNCSSH_OLDGEX (only the old group request) and
# MORVA_PEER_ASYNCSSH_ARCFOUR128 (arcfour128 the only cipher).
"$PY" -c 'import asyncssh' 2>/dev/null || { echo "AsyncSSH is missing (python3-asyncssh)" >&2; exit 1; }
server="$here/../../tests/ssh/peers/asyncssh_server.py"
for kind in plain oldgex arcfour128; do
  p=$(free_port)
  case $kind in
  plain) "$PY" "$server" "$p" >"$dir/asyncssh-$kind.log" 2>&1 & ;;
  oldgex) "$PY" "$server" "$p" --old-gex >"$dir/asyncssh-$kind.log" 2>&1 & ;;
  arcfour128) "$PY" "$server" "$p" --ciphers=arcfour128 >"$dir/asyncssh-$kind.log" 2>&1 & ;;
  esac
  pids+=($!)
  case $kind in
  plain) export MORVA_PEER_ASYNCSSH=$p ;;
  oldgex) export MORVA_PEER_ASYNCSSH_OLDGEX=$p ;;
  arcfour128) export MORVA_PEER_ASYNCSSH_ARCFOUR128=$p ;;
  esac
done
wait_port "$MORVA_PEER_ASYNCSSH"
wait_port "$MORVA_PEER_ASYNCSSH_OLDGEX"
wait_port "$MORVA_PEER_ASYNCSSH_ARCFOUR128"
