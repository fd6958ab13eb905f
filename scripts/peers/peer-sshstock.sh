# OpenSSH's sshd as it ships: a private configuration that sets only the
# port, the address, an RSA host key, the pid file and where the test keys
# come from (tests/data/keys/*.pub); every algorithm and authentication
# default is sshd's own. The test account logs in by password or by key.
# A second RSA key waits beside the first: a test swaps the two by renaming
# (sshd reads its host keys afresh for each connection), which keeps the
# files' 0600 modes. Sets
#   MORVA_PEER_SSHSTOCK          the port
#   MORVA_PEER_SSHSTOCK_DIR      its directory (host_rsa, host_rsa.b, sshd.log)
#   MORVA_PEER_SSHSTOCK_FP       the host key's fingerprints ("ssh-rsa 2048 xx:...", a line
#                                break, "SHA256:...")
#   MORVA_PEER_SSHSTOCK_FP_B     the waiting key's
#   MORVA_PEER_SSHSTOCK_KEY      the host key as numbers: "0xE,0xN" in lowercase hex
#   MORVA_PEER_SSHSTOCK_KEY_B    the waiting key's
[ -x /usr/sbin/sshd ] || { echo "sshd is missing (openssh-server)" >&2; exit 1; }
mkdir -p /run/sshd
stock_port=$(free_port)
ssh-keygen -q -t rsa -b 2048 -N '' -C '' -f "$dir/host_rsa" >/dev/null
ssh-keygen -q -t rsa -b 2048 -N '' -C '' -f "$dir/host_rsa.b" >/dev/null
cat "$here/../../tests/data/keys/"*.pub >"$dir/stock_authorized_keys"
chmod 644 "$dir/stock_authorized_keys"
cat >"$dir/sshd_stock_config" <<CONF
Port $stock_port
ListenAddress 127.0.0.1
HostKey $dir/host_rsa
PidFile $dir/sshd_stock.pid
AuthorizedKeysFile none
AuthorizedKeysCommand /bin/cat $dir/stock_authorized_keys
AuthorizedKeysCommandUser root
CONF
/usr/sbin/sshd -D -f "$dir/sshd_stock_config" -E "$dir/sshd.log" &
pids+=($!)
wait_port "$stock_port"
# The fingerprints as ssh-keygen reckons them, in the form the program
# shows: the MD5 one, then OpenSSH's SHA-256 one on the next line.
stock_fp() {
  ssh-keygen -l -E md5 -f "$1" | awk '{ sub("^MD5:", "", $2); print "ssh-rsa " $1 " " $2 }'
  ssh-keygen -l -E sha256 -f "$1" | awk '{ print $2 }'
}
export MORVA_PEER_SSHSTOCK=$stock_port
export MORVA_PEER_SSHSTOCK_DIR=$dir
MORVA_PEER_SSHSTOCK_FP=$(stock_fp "$dir/host_rsa.pub")
MORVA_PEER_SSHSTOCK_FP_B=$(stock_fp "$dir/host_rsa.b.pub")
# The key's numbers as the host-key cache stores them.
stock_numbers() {
  "$PY" - "$1" <<'PY'
import base64, struct, sys
blob = base64.b64decode(open(sys.argv[1]).read().split()[1])
fields, at = [], 0
while at < len(blob):
    n, = struct.unpack(">I", blob[at:at + 4])
    fields.append(blob[at + 4:at + 4 + n])
    at += 4 + n
e, n = (int.from_bytes(f, "big") for f in fields[1:3])
print("0x%x,0x%x" % (e, n))
PY
}
MORVA_PEER_SSHSTOCK_KEY=$(stock_numbers "$dir/host_rsa.pub")
MORVA_PEER_SSHSTOCK_KEY_B=$(stock_numbers "$dir/host_rsa.b.pub")
export MORVA_PEER_SSHSTOCK_FP MORVA_PEER_SSHSTOCK_FP_B MORVA_PEER_SSHSTOCK_KEY MORVA_PEER_SSHSTOCK_KEY_B
