#!/bin/sh
# Certificates for the trust-verdict test, made with the openssl tool in
# the directory given:
#   root.pem      an RSA root the client trusts (the store)
#   stranger.pem  a root the store lacks
#   serverca.pem  an intermediate under root for any purpose
#   clientca.pem  an intermediate under root for client authentication only
#   NAME.pem      a leaf, NAME.key its key
#   NAME.chain    what a server sends after the leaf, when anything
# Keys are made once: leaves share one EC key except where the key itself
# is the point (a 1024-bit RSA leaf); the MD5 and SHA-1 leaves are signed
# by the RSA root.
set -e
cd "$1"

ec() { openssl ecparam -name prime256v1 -genkey -noout -out "$1"; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj /CN=VerdictRoot \
  -days 3 -out root.pem 2>/dev/null &
ec stranger.key && openssl req -x509 -new -key stranger.key \
  -subj /CN=StrangerRoot -days 3 -out stranger.pem &
ec leaf.key && openssl pkey -in leaf.key -pubout -out leaf.pub &
ec ca.key && openssl pkey -in ca.key -pubout -out ca.pub &
openssl genrsa -out weak.key 1024 2>/dev/null &&
  openssl pkey -in weak.key -pubout -out weak.pub &
wait

# sign NAME SIGNER KEY SUBJECT EXTENSIONS [DIGEST]: NAME.crt signed by
# SIGNER with the extensions (one per line, "|" between them), its serial
# number the checksum of its name.
sign() {
  serial=$(echo "$1" | cksum | cut -d' ' -f1)
  printf 'subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n%s\n' \
    "$(echo "$5" | tr '|' '\n')" >"$1.ext"
  openssl x509 -new -subj "$4" -force_pubkey "${3%.key}.pub" -CA "$2.pem" \
    -CAkey "$2.key" -set_serial $serial -days 2 -${6:-sha256} \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}

# leaf NAME SIGNER SUBJECT EXTENSIONS [DIGEST] [KEY]: NAME.pem, NAME.key
# and the chain up to (not including) root.
leaf() {
  key=${6:-leaf.key}
  sign "$1" "$2" "$key" "$3" "basicConstraints=CA:FALSE|$4" "$5"
  cp "$key" "$1.key"
  mv "$1.crt" "$1.pem"
  if [ "$2" != root ]; then cp "$2.pem" "$1.chain"; fi
}

intermediate() {
  sign "$1" root ca.key "/CN=$1" \
    "basicConstraints=critical,CA:TRUE|keyUsage=critical,keyCertSign,cRLSign|$2"
  mv "$1.crt" "$1.pem"
  cp ca.key "$1.key"
}

# The certificates are made side by side.
intermediate serverca "" &
intermediate clientca "extendedKeyUsage=clientAuth" &

tls=extendedKeyUsage=serverAuth
leaf cn-san-localhost root /CN=localhost "$tls|subjectAltName=DNS:localhost" &
leaf cn-localhost root /CN=localhost "$tls" &
leaf cn-localhost-san-other root /CN=localhost \
  "$tls|subjectAltName=DNS:other.example" &
leaf san-ip4 root /CN=Address "$tls|subjectAltName=IP:127.0.0.1" &
leaf cn-ip4 root /CN=127.0.0.1 "$tls" &
leaf cn-wild-ip4 root "/CN=*.0.0.1" "$tls" &
leaf san-ip6 root /CN=Address6 "$tls|subjectAltName=IP:::1" &
leaf san-wild root /CN=Wildcard "$tls|subjectAltName=DNS:*.example.test" &
leaf san-other-no-cn root /O=Verdict "$tls|subjectAltName=DNS:other.example" &
leaf client-only root /CN=localhost \
  "extendedKeyUsage=clientAuth|subjectAltName=DNS:localhost" &
leaf certsign-only root /CN=localhost \
  "keyUsage=critical,keyCertSign|subjectAltName=DNS:localhost" &
leaf via-stranger stranger /CN=localhost "$tls|subjectAltName=DNS:localhost" &
leaf md5 root /CN=localhost "$tls|subjectAltName=DNS:localhost" md5 &
leaf sha1 root /CN=localhost "$tls|subjectAltName=DNS:localhost" sha1 &
leaf rsa1024 root /CN=localhost "$tls|subjectAltName=DNS:localhost" sha256 \
  weak.key &
# A self-signed key that names none of the addresses the test uses.
openssl req -x509 -new -key leaf.key -subj /CN=other.example -days 3 \
  -out self-signed.pem &
cp leaf.key self-signed.key
leaf cn-nul root /CN=localhostX.evil.example "$tls"
wait

# Leaves under the intermediates, once those exist.
leaf via-clientca clientca /CN=localhost "$tls|subjectAltName=DNS:localhost" &
leaf via-serverca serverca /CN=localhost "$tls|subjectAltName=DNS:localhost" &

# A common name that reads "localhost" up to a NUL byte: made with an "X"
# in its place, the byte patched in, and the certificate signed again.
openssl x509 -in cn-nul.pem -outform DER |
  perl -0777 -pe 's/localhostX/localhost\0/' >cn-nul.der
openssl x509 -x509toreq -inform DER -in cn-nul.der -key leaf.key \
  -out cn-nul.csr 2>/dev/null
openssl x509 -req -in cn-nul.csr -CA root.pem -CAkey root.key -set_serial 99 \
  -days 2 -extfile cn-nul.ext -out cn-nul.pem 2>/dev/null
wait
