#!/usr/bin/env bash
# run-with-peers.sh "PEERS" COMMAND...
# Runs COMMAND in a private mount namespace whose /etc/hosts lists
# "localhost" as ::1 first, then 127.0.0.1 (the system file is untouched),
# with the test proxies named in PEERS started on loopback from private
# configurations in a temporary directory. Their ports reach COMMAND in
# MORVA_PEER_* variables. Every server is stopped by its PID on exit.
set -u
peers=$1
shift
if [ -z "${MORVA_IN_NAMESPACE:-}" ]; then
  export MORVA_IN_NAMESPACE=1
  exec unshare -m "$0" "$peers" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/morva-peers.XXXXXX)
chmod 755 "$dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

printf '::1\tlocalhost\n127.0.0.1\tlocalhost\n127.0.0.1\tmorva-dest.test\n' >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts || { echo "cannot give the test its own /etc/hosts" >&2; exit 1; }

PY=/usr/bin/python3
free_port() { "$PY" -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    "$PY" -c "import socket,sys;socket.create_connection(('127.0.0.1',$1),1)" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "peer on port $1 did not start" >&2
  exit 1
}

for peer in $peers; do
  source "$here/peer-$peer.sh" || exit 1
done

"$@"
