# tinyproxy: HTTP CONNECT with Basic authentication. Sets MORVA_PEER_HTTP.
command -v tinyproxy >/dev/null || { echo "tinyproxy is missing (tinyproxy-bin)" >&2; exit 1; }
port=$(free_port)
cat >"$dir/tinyproxy.conf" <<CONF
User nobody
Group nogroup
Port $port
Listen 127.0.0.1
Timeout 60
MaxClients 50
LogLevel Error
LogFile "$dir/tinyproxy.log"
PidFile "$dir/tinyproxy.pid"
BasicAuth morvatest morva-test-pw
CONF
chmod 666 "$dir/tinyproxy.conf"
touch "$dir/tinyproxy.log"; chmod 666 "$dir/tinyproxy.log"
tinyproxy -d -c "$dir/tinyproxy.conf" >"$dir/tinyproxy.out" 2>&1 &
pids+=($!)
wait_port "$port"
export MORVA_PEER_HTTP=$port
