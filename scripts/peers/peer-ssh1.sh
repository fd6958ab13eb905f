# The test SSH-1 server (tests/ssh1/ssh1_server.py) on loopback, logging
# every packet and event: password, TIS (answer "tis-answer") and RSA (the
# key of tests/data/keys/rsa.pem, which rsa1.key holds too) logins for the
# test account, its host key made here. Sets
#   MORVA_PEER_SSH1          the port
#   MORVA_PEER_SSH1_DIR      its directory (ssh1.log, the server's event log)
#   MORVA_PEER_SSH1_KEY      the host key as the cache stores it: "0xE,0xN"
#   MORVA_PEER_SSH1_FP       its fingerprint as the program shows it
"$PY" -c 'import cryptography' 2>/dev/null || { echo "python3-cryptography is missing" >&2; exit 1; }
ssh1_user=morvatest
[ "$(id -u)" -eq 0 ] || ssh1_user=$(id -un)
"$PY" - "$dir/ssh1_host.pem" <<'PY'
import sys
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives import serialization
k = rsa.generate_private_key(public_exponent=65537, key_size=2048)
open(sys.argv[1], "wb").write(k.private_bytes(serialization.Encoding.PEM,
    serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()))
PY
chmod 600 "$dir/ssh1_host.pem"
"$PY" - "$here/../../tests/data/keys/rsa.pem" >"$dir/ssh1_authorized_keys" <<'PY'
import sys
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), None).public_key().public_numbers()
print(k.n.bit_length(), k.e, k.n)
PY
"$PY" "$here/../../tests/ssh1/ssh1_server.py" --user "$ssh1_user" --password morva-test-pw \
  --tis-response tis-answer --authorized-keys "$dir/ssh1_authorized_keys" --host-key "$dir/ssh1_host.pem" --log "$dir/ssh1.log" \
  --port-file "$dir/ssh1.port" >/dev/null 2>"$dir/ssh1.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/ssh1.port" ] && break; sleep 0.05; done
[ -s "$dir/ssh1.port" ] || { echo "the SSH-1 server did not start" >&2; cat "$dir/ssh1.err" >&2; exit 1; }
export MORVA_PEER_SSH1=$(cat "$dir/ssh1.port")
export MORVA_PEER_SSH1_DIR=$dir
eval "$("$PY" - "$dir/ssh1_host.pem" <<'PY'
import hashlib, sys
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), None).public_key().public_numbers()
b = lambda v: v.to_bytes((v.bit_length() + 7) // 8, "big")
fp = ":".join("%02x" % c for c in hashlib.md5(b(k.n) + b(k.e)).digest())
print("MORVA_PEER_SSH1_KEY='0x%x,0x%x'" % (k.e, k.n))
print("MORVA_PEER_SSH1_FP='%d %s'" % (k.n.bit_length(), fp))
PY
)"
export MORVA_PEER_SSH1_KEY MORVA_PEER_SSH1_FP
