# OpenSSH's sshd for the forwarding checks: password login as the test
# account, TCP forwarding allowed, a debug log (its global requests,
# tcpip-forward and cancel-tcpip-forward, are seen there). Sets
# MORVA_PEER_SSHDFWD (the port) and MORVA_PEER_SSHDFWD_LOG (the log file).
[ -x /usr/sbin/sshd ] || { echo "sshd is missing (openssh-server)" >&2; exit 1; }
mkdir -p /run/sshd
fport=$(free_port)
ssh-keygen -q -t rsa -b 2048 -N '' -f "$dir/fwd_host_rsa" >/dev/null
cat >"$dir/sshdfwd_config" <<CONF
Port $fport
ListenAddress 127.0.0.1
HostKey $dir/fwd_host_rsa
PidFile $dir/sshdfwd.pid
UsePAM no
StrictModes no
PasswordAuthentication yes
AllowTcpForwarding yes
GatewayPorts no
LogLevel DEBUG1
CONF
/usr/sbin/sshd -D -f "$dir/sshdfwd_config" -E "$dir/sshdfwd.log" &
pids+=($!)
wait_port "$fport"
export MORVA_PEER_SSHDFWD=$fport
export MORVA_PEER_SSHDFWD_LOG=$dir/sshdfwd.log
