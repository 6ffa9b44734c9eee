#!/usr/bin/env bash
# Makes the key seeds of the key-file fuzz targets with the real ssh-keygen:
# throwaway keys (small ones: Ed25519, P-256, 1024-bit RSA), plain and under
# the passphrase the targets try ("fuzz-passphrase"), with the default 16
# bcrypt rounds. Writes fuzz/corpus/{key_file,pem_block}/key-*; run it again
# to replace them. scripts/fuzz derives the binary seeds (decoded bodies)
# from these when it lays out a run's corpus.
set -euo pipefail
cd "$(dirname "$0")"
pass=fuzz-passphrase
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

keygen() {  # name, ssh-keygen args...
  local name=$1
  shift
  ssh-keygen -q -C '' -f "$tmp/$name" "$@" </dev/null >/dev/null
}
keygen ed25519-plain -t ed25519 -N ''
keygen ed25519-ctr -t ed25519 -N "$pass" -Z aes256-ctr
keygen ed25519-gcm -t ed25519 -N "$pass" -Z aes256-gcm@openssh.com
keygen ed25519-chacha -t ed25519 -N "$pass" -Z chacha20-poly1305@openssh.com
keygen ecdsa-plain -t ecdsa -b 256 -N ''
keygen ecdsa-pkcs8 -t ecdsa -b 256 -N '' -m PKCS8
keygen ecdsa-pkcs8-encrypted -t ecdsa -b 256 -N "$pass" -m PKCS8
keygen ecdsa-pem-encrypted -t ecdsa -b 256 -N "$pass" -m PEM
keygen rsa-pem -t rsa -b 1024 -N '' -m PEM

mkdir -p corpus/key_file corpus/pem_block
rm -f corpus/key_file/key-* corpus/pem_block/key-*
for f in "$tmp"/*; do
  [[ $f == *.pub ]] && continue
  install -m 644 "$f" "corpus/key_file/key-$(basename "$f")"
done
install -m 644 "$tmp/ed25519-plain" corpus/pem_block/key-ed25519-plain
install -m 644 "$tmp/ecdsa-pem-encrypted" corpus/pem_block/key-ecdsa-pem-encrypted
