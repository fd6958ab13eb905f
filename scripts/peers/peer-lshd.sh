# GNU lshd: the only packaged server with blowfish-cbc, plain arcfour and
# immediate "zlib"; a DSA host key, password logins. Sets MORVA_PEER_LSHD
# (its default offer) and MORVA_PEER_LSHD_ARCFOUR (plain arcfour only).
[ -x /usr/sbin/lshd ] || { echo "lshd is missing (lsh-server)" >&2; exit 1; }
port=$(free_port)
# lshd and lsh-keygen --server keep their random seed in /var/spool/lsh:
# give them a private one there (this runs in its own mount namespace), so
# the system's file is never touched.
mkdir -p "$dir/lsh-spool" /var/spool/lsh
chmod 700 "$dir/lsh-spool"
mount --bind "$dir/lsh-spool" /var/spool/lsh || { echo "cannot give lshd its own seed directory" >&2; exit 1; }
HOME=$dir lsh-make-seed --server --sloppy -q >/dev/null 2>&1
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
