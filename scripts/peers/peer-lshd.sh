# GNU lshd: the only packaged server with blowfish-cbc, plain arcfour and
# immediate "zlib"; a DSA host key, password logins. Sets MORVA_PEER_LSHD
# (its default offer) and MORVA_PEER_LSHD_ARCFOUR (plain arcfour only).
[ -x /usr/sbin/lshd ] || { echo "lshd is missing (lsh-server)" >&2; exit 1; }
port=$(free_port)
# lsh-keygen wants its random seed in the home directory.
HOME=$dir lsh-make-seed --server -o "$dir/lsh-seed" >/dev/null 2>&1 || true
HOME=$dir lsh-keygen --server -a dsa 2>/dev/null | HOME=$dir lsh-writekey --server -o "$dir/lsh_host" >/dev/null 2>&1
/usr/sbin/lshd --no-daemonic --no-syslog -p "$port" --interface=127.0.0.1 -h "$dir/lsh_host" \
  --password --no-publickey >"$dir/lshd.log" 2>&1 &
pids+=($!)
aport=$(free_port)
/usr/sbin/lshd --no-daemonic --no-syslog -p "$aport" --interface=127.0.0.1 -h "$dir/lsh_host" \
  --password --no-publickey -c arcfour >"$dir/lshd-arcfour.log" 2>&1 &
pids+=($!)
wait_port "$port"
wait_port "$aport"
export MORVA_PEER_LSHD=$port MORVA_PEER_LSHD_ARCFOUR=$aport
