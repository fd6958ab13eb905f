# Our own peers: the SOCKS 5 CHAP server and the Telnet proxy
# (scripts/peers/proxy_peers.py). Sets MORVA_PEER_CHAP and MORVA_PEER_TELNET.
for kind in chap telnet; do
  p=$(free_port)
  "$PY" "$here/proxy_peers.py" "$kind" "$p" >"$dir/$kind.log" 2>&1 &
  pids+=($!)
  wait_port "$p"
  case $kind in
  chap) export MORVA_PEER_CHAP=$p ;;
  telnet) export MORVA_PEER_TELNET=$p ;;
  esac
done
