# Dante: SOCKS 4 and SOCKS 5, with username/password against the system
# account or no authentication, whichever the client offers. Connections
# to port 9 are refused by a rule. Sets MORVA_PEER_DANTE.
command -v /usr/sbin/danted >/dev/null || { echo "danted is missing (dante-server)" >&2; exit 1; }
port=$(free_port)
cat >"$dir/danted.conf" <<CONF
logoutput: $dir/danted.log
internal: 127.0.0.1 port = $port
external: 127.0.0.1
clientmethod: none
socksmethod: username none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 port = 9 }
socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
CONF
/usr/sbin/danted -f "$dir/danted.conf" -p "$dir/danted.pid" >"$dir/danted.out" 2>&1 &
pids+=($!)
wait_port "$port"
export MORVA_PEER_DANTE=$port
