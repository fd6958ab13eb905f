# OpenSSH's sshd as it ships, with only an Ed25519 host key (what a fresh
# server has): password logins for the test account. Sets
# MORVA_PEER_SSHD_ED25519 (its port) and MORVA_PEER_SSHD_ED25519_LOG (its
# debug log, which names the algorithms it agreed).
[ -x /usr/sbin/sshd ] || { echo "sshd is missing (openssh-server)" >&2; exit 1; }
mkdir -p /run/sshd
eport=$(free_port)
ssh-keygen -q -t ed25519 -N '' -f "$dir/host_only_ed25519" >/dev/null
cat >"$dir/sshd_ed25519_config" <<CONF
Port $eport
ListenAddress 127.0.0.1
HostKey $dir/host_only_ed25519
PidFile $dir/sshd_ed25519.pid
StrictModes no
UsePAM no
PasswordAuthentication yes
LogLevel DEBUG
CONF
/usr/sbin/sshd -D -f "$dir/sshd_ed25519_config" -E "$dir/sshd_ed25519.log" &
pids+=($!)
wait_port "$eport"
chmod 644 "$dir/sshd_ed25519.log" 2>/dev/null
export MORVA_PEER_SSHD_ED25519=$eport
export MORVA_PEER_SSHD_ED25519_LOG=$dir/sshd_ed25519.log
