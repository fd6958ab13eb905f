# Dropbear: password logins as the test account, RSA and Ed25519 host keys.
# Sets MORVA_PEER_DROPBEAR.
[ -x /usr/sbin/dropbear ] || { echo "dropbear is missing (dropbear-bin)" >&2; exit 1; }
port=$(free_port)
dropbearkey -t rsa -s 2048 -f "$dir/dropbear_rsa" >/dev/null 2>&1
dropbearkey -t ed25519 -f "$dir/dropbear_ed25519" >/dev/null 2>&1
/usr/sbin/dropbear -F -E -p "127.0.0.1:$port" -r "$dir/dropbear_rsa" -r "$dir/dropbear_ed25519" \
  -P "$dir/dropbear.pid" >"$dir/dropbear.log" 2>&1 &
pids+=($!)
wait_port "$port"
export MORVA_PEER_DROPBEAR=$port
