# OpenSSH's dynamic forward as a SOCKS 4/4A/5 server: a private sshd on
# loopback and `ssh -N -D` logged in to it with a key of our own. Sets
# MORVA_PEER_SSHSOCKS.
[ -x /usr/sbin/sshd ] || { echo "sshd is missing (openssh-server)" >&2; exit 1; }
command -v ssh >/dev/null || { echo "ssh is missing (openssh-client)" >&2; exit 1; }
mkdir -p /run/sshd
sport=$(free_port)
ssh-keygen -q -t ed25519 -N '' -f "$dir/host_ed25519" >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key" >/dev/null
cp "$dir/client_key.pub" "$dir/authorized_keys"
chmod 644 "$dir/authorized_keys"
cat >"$dir/sshd_config" <<CONF
Port $sport
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
AuthorizedKeysFile none
AuthorizedKeysCommand /bin/cat $dir/authorized_keys
AuthorizedKeysCommandUser root
StrictModes no
UsePAM no
PasswordAuthentication no
AllowTcpForwarding yes
CONF
/usr/sbin/sshd -D -e -f "$dir/sshd_config" >"$dir/sshd.log" 2>&1 &
pids+=($!)
wait_port "$sport"
dport=$(free_port)
ssh -N -D "127.0.0.1:$dport" -p "$sport" -i "$dir/client_key" -F none \
  -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes \
  -o LogLevel=ERROR morvatest@127.0.0.1 >"$dir/ssh.log" 2>&1 &
pids+=($!)
wait_port "$dport"
export MORVA_PEER_SSHSOCKS=$dport
