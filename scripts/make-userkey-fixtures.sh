#!/bin/bash
# make-userkey-fixtures.sh OUTDIR
# Writes private key files the way users get them, with the tools that make
# them: OpenSSH's ssh-keygen (its own format for every key type, plain and
# under each cipher it offers, and its PEM and PKCS #8 exports) and OpenSSL
# (PKCS #1, the DSA and EC forms and PKCS #8, plain and encrypted in each
# way it offers). Beside each key file go its public key as `ssh-keygen -y`
# prints it (Python's cryptography where ssh-keygen cannot read the file)
# and the fingerprints `ssh-keygen -l` prints, and one line per file in
# OUTDIR/manifest:  file <TAB> public file <TAB> encrypted 0|1 <TAB> comment
# ("-" for a file that has none).
# The CTest fixture of the key-file tests runs it into the build tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make-userkey-fixtures.sh OUTDIR}
pass="correct horse battery staple"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
manifest=manifest.tmp
: >"$manifest"

oracle() {  # file pubfile [pass]
  local f=$1 pub=$2
  chmod 600 "$f"
  if [ ! -e "$pub" ]; then
    ssh-keygen -y -P "${3:-}" -f "$f" >"$pub"
  fi
  ssh-keygen -l -E md5 -f "$pub" >"$pub.md5"
  ssh-keygen -l -f "$pub" >"$pub.sha256"
}
entry() {  # file pubfile encrypted comment
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$manifest"
}

# ---- OpenSSH's own format: every type, plain and under every cipher -------
ciphers="aes256-ctr aes192-ctr aes128-ctr aes256-cbc aes192-cbc aes128-cbc 3des-cbc
aes256-gcm@openssh.com aes128-gcm@openssh.com chacha20-poly1305@openssh.com"
for t in rsa:2048 rsa:3072 dsa:1024 ecdsa:256 ecdsa:384 ecdsa:521 ed25519:256; do
  type=${t%%:*} bits=${t#*:}
  base=$type-$bits
  ssh-keygen -q -t "$type" -b "$bits" -N '' -C "$base openssh key" -f "$base"
  oracle "$base" "$base.pub"
  entry "$base" "$base.pub" 0 "$base openssh key"
  for c in $ciphers; do
    f=$base-${c%%@*}
    cp "$base" "$f"
    ssh-keygen -q -p -P '' -N "$pass" -Z "$c" -f "$f" >/dev/null
    oracle "$f" "$base.pub"
    entry "$f" "$base.pub" 1 "$base openssh key"
  done
  # More bcrypt rounds than the default.
  if [ "$type" = ed25519 ]; then
    cp "$base" "$base-a100"
    ssh-keygen -q -p -P '' -N "$pass" -a 100 -f "$base-a100" >/dev/null
    entry "$base-a100" "$base.pub" 1 "$base openssh key"
  fi
  # ssh-keygen's PEM and PKCS #8 exports (no Ed25519 there).
  if [ "$type" != ed25519 ]; then
    for m in PEM PKCS8; do
      for enc in 0 1; do
        f=$base-$m$([ $enc = 1 ] && echo -enc || true)
        cp "$base" "$f"
        ssh-keygen -q -p -P '' -N "$([ $enc = 1 ] && echo "$pass" || true)" -m "$m" -f "$f" >/dev/null
        oracle "$f" "$base.pub"
        entry "$f" "$base.pub" "$enc" -
      done
    done
  fi
done

# ---- OpenSSL: PKCS #1 / traditional forms and PKCS #8 ----------------------
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ossl-rsa.p8 2>/dev/null ||
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ossl-rsa.p8 2>/dev/null
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 \
  -pkeyopt dsa_paramgen_q_bits:160 -out dsa-params.pem 2>/dev/null
openssl genpkey -paramfile dsa-params.pem -out ossl-dsa.p8 2>/dev/null
for c in P-256 P-384 P-521; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:$c -pkeyopt ec_param_enc:named_curve \
    -out ossl-ec${c#P-}.p8 2>/dev/null
done
openssl genpkey -algorithm ED25519 -out ossl-ed25519.p8 2>/dev/null
# `openssl ecparam -genkey` writes the parameters block before the key.
openssl ecparam -name prime256v1 -genkey -out ossl-ecparam256.pem 2>/dev/null

py_pub() {  # file pubfile: the OpenSSH public key through Python's cryptography
  python3 - "$1" "$2" <<'PY'
import sys
from cryptography.hazmat.primitives import serialization
key = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), password=None)
pub = key.public_key().public_bytes(serialization.Encoding.OpenSSH, serialization.PublicFormat.OpenSSH)
open(sys.argv[2], "wb").write(pub + b"\n")
PY
}

for k in rsa dsa ec256 ec384 ec521 ed25519 ecparam256; do
  src=ossl-$k.p8
  [ $k = ecparam256 ] && src=ossl-$k.pem
  pub=ossl-$k.pub
  if [ $k = ed25519 ]; then py_pub "$src" "$pub"; else oracle "$src" "$pub"; fi
  oracle "$src" "$pub"
  if [ $k != ecparam256 ]; then entry "$src" "$pub" 0 -; else entry "$src" "$pub" 0 -; continue; fi
  # PKCS #8 encrypted: PBES2 with each cipher and both PRFs.
  for v in "aes256 hmacWithSHA256" "aes128 hmacWithSHA1" "aes192 hmacWithSHA256" "des3 hmacWithSHA1"; do
    set -- $v
    f=ossl-$k-p8-$1-${2#hmacWith}
    openssl pkcs8 -topk8 -in "$src" -v2 "$1" -v2prf "$2" -passout "pass:$pass" -out "$f" 2>/dev/null
    chmod 600 "$f"
    entry "$f" "$pub" 1 -
  done
  [ $k = ed25519 ] && continue
  # The traditional forms, plain and under each legacy cipher.
  f=ossl-$k-trad
  openssl pkey -in "$src" -traditional -out "$f" 2>/dev/null
  oracle "$f" "$pub"
  entry "$f" "$pub" 0 -
  for c in aes128 aes192 aes256 des3; do
    openssl pkey -in "$src" -traditional -"$c" -passout "pass:$pass" -out "$f-$c" 2>/dev/null
    oracle "$f-$c" "$pub" "$pass"
    entry "$f-$c" "$pub" 1 -
  done
done
# ---- the native SSH-2 format with Ed25519 and ECDSA keys -------------------
# Written by scripts/make-key-fixtures.py's own writer around the keys
# ssh-keygen made above.
python3 - "$here/make-key-fixtures.py" "$pass" "$manifest" <<'PY'
import runpy, sys, types
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
fx = types.SimpleNamespace(**runpy.run_path(sys.argv[1], run_name="fixtures"))
pw = sys.argv[2].encode()

class Ed25519Fields:
    def __init__(self, key):
        self.seed = key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                      serialization.NoEncryption())
        self.pub = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    def public_blob(self):
        return fx.string("ssh-ed25519") + fx.string(self.pub)
    def private_blob(self):
        return fx.string(self.seed)

class EcdsaFields:
    def __init__(self, key, curve):
        self.curve = curve
        self.d = key.private_numbers().private_value
        self.q = key.public_key().public_bytes(serialization.Encoding.X962,
                                               serialization.PublicFormat.UncompressedPoint)
    def public_blob(self):
        return fx.string("ecdsa-sha2-" + self.curve) + fx.string(self.curve) + fx.string(self.q)
    def private_blob(self):
        return fx.mpint(self.d)

with open(sys.argv[3], "a") as manifest:
    for src, alg in [("ed25519-256", "ssh-ed25519"), ("ecdsa-256", "ecdsa-sha2-nistp256"),
                     ("ecdsa-384", "ecdsa-sha2-nistp384"), ("ecdsa-521", "ecdsa-sha2-nistp521")]:
        key = serialization.load_ssh_private_key(open(src, "rb").read(), password=None)
        parts = Ed25519Fields(key) if alg == "ssh-ed25519" else EcdsaFields(key, alg[-8:])
        comment = src + " native key"
        for name, p in [("native-%s.hpk" % src, None), ("native-%s-aes.hpk" % src, pw)]:
            open(name, "wb").write(fx.native_file(alg, parts, comment, passphrase=p))
            manifest.write("%s\t%s.pub\t%d\t%s\n" % (name, src, 1 if p else 0, comment))
PY
mv "$manifest" manifest
