#!/usr/bin/env bash
# Fixtures of the tamrix-cert tests: the signature library's test PKI made
# under the fixed test roots in fixtures/roots (which the test build of
# tamrix-cert has built in), plus what the program's own cases need:
#
#   sig-rsa-sha384.der, sig-rsa-sha512.der  RSA signer with SHA-384 / SHA-512
#   sig-ec-sha384.der                       ECDSA signer (root 2) with SHA-384
#   sig-rsa-pkcs7.pem                       sig-rsa.der as a "PKCS7" PEM block
#   sig-revoked-late.der                    signer revoked (keyCompromise) after
#                                           the timestamp, with crls-late.pem
#   crls-late.pem                           crls.pem with that revocation
#   ec-under-rsa.pem                        P-256 certificate issued by the RSA code CA
#   update/*.crl                            inputs of the CRL update (see below)
#
#   make-cert-fixtures.sh <outdir> <sigv_ts_attach>
#
# With CERT_FIXTURE_CONTENT=<file> set, also signs that file (RSA signer,
# SHA-256, code CA included) into sig-content.der, for benchmarks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make-cert-fixtures.sh <outdir> <sigv_ts_attach>}
attach=${2:?usage: make-cert-fixtures.sh <outdir> <sigv_ts_attach>}
TEST_PKI_ROOTS="$here/fixtures/roots" bash "$here/../pki/make-test-pki.sh" "$out" "$attach" >/dev/null
attach=$(cd "$(dirname "$attach")" && pwd)/$(basename "$attach")
cd "$out"
export OPENSSL_CONF=/dev/null
w=work
at() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

issue() {  # ca, name, key algorithm options, extensions
  local ca=$1 n=$2 ext=$4
  openssl genpkey $3 -out "$w/$n.key" 2>/dev/null
  openssl req -new -key "$w/$n.key" -subj "/CN=Tamrix Test ${n}/O=Tamrix/C=CN" -out "$w/$n.csr"
  openssl ca -batch -config "$w/$ca/ca.cnf" -extensions "$ext" -cert "$w/$ca.pem" -keyfile "$w/$ca.key" \
    -in "$w/$n.csr" -out "$w/$n.pem" -notext 2>/dev/null
}

gencrl() {  # ca, out, [lastupdate nextupdate]
  local times=()
  [ $# -ge 4 ] && times=(-crl_lastupdate "$3" -crl_nextupdate "$4")
  openssl ca -batch -config "$w/$1/ca.cnf" -gencrl -cert "$w/$1.pem" -keyfile "$w/$1.key" -out "$2" "${times[@]}" \
    2>/dev/null
}

timestamp() {  # in.der, out.der
  "$attach" sigvalue "$1" "$w/sigvalue.bin"
  openssl ts -query -data "$w/sigvalue.bin" -sha256 -cert -out "$w/q.tsq" 2>/dev/null
  openssl ts -reply -config "$w/tsa.cnf" -queryfile "$w/q.tsq" -signer "$w/tsa.pem" -inkey "$w/tsa.key" \
    -chain "$w/inter.pem" -token_out -out "$w/token.der" 2>/dev/null
  "$attach" attach "$1" "$w/token.der" "$2"
}

content=content.bin
sign() {  # out, signer, extra cms options...
  local n=$1 s=$2; shift 2
  openssl cms -sign -binary -in "$content" -signer "$w/$s.pem" -inkey "$w/$s.key" -nosmimecap \
    -outform DER -out "$w/$n.nots.der" "$@"
  timestamp "$w/$n.nots.der" "$n.der"
}

# --- more digests, and the PKCS7 PEM label ------------------------------------
sign sig-rsa-sha384 signer -md sha384 -certfile "$w/inter.pem"
sign sig-rsa-sha512 signer -md sha512
sign sig-ec-sha384 signer-ec -md sha384
sed -e 's/-----BEGIN CMS-----/-----BEGIN PKCS7-----/' -e 's/-----END CMS-----/-----END PKCS7-----/' sig-rsa.pem \
  > sig-rsa-pkcs7.pem

# --- a signer revoked after its signature was timestamped ---------------------
issue inter late "-algorithm RSA -pkeyopt rsa_keygen_bits:2048" ext_sign
sign sig-revoked-late late -md sha256
openssl ca -batch -config "$w/inter/ca.cnf" -cert "$w/inter.pem" -keyfile "$w/inter.key" -revoke "$w/late.pem" \
  -crl_reason keyCompromise 2>/dev/null
# Move the revocation one day past the timestamp (index dates are YYMMDDHHMMSSZ).
serial=$(openssl x509 -in "$w/late.pem" -noout -serial | cut -d= -f2)
later=$(date -u -d '+1 day' +%y%m%d%H%M%SZ)
awk -F'\t' -v OFS='\t' -v s="$serial" -v d="$later" '$4 == s { sub(/^[0-9]+Z/, d, $3) } { print }' \
  "$w/inter/index" > "$w/inter/index.new"
mv "$w/inter/index.new" "$w/inter/index"
gencrl inter "$w/inter-late.crl"
cat "$w/root1.crl" "$w/inter-late.crl" "$w/inter.pem" "$w/root2.crl" "$w/inter2.crl" "$w/inter2.pem" > crls-late.pem

# --- an EC certificate issued by an RSA authority ------------------------------
issue inter ec-under-rsa "-algorithm EC -pkeyopt ec_paramgen_curve:P-256" ext_sign
cp "$w/ec-under-rsa.pem" ec-under-rsa.pem

# --- CRL update inputs -----------------------------------------------------------
#   root1.crl, root1-newer.crl  root 1 and code CA CRLs (newer: code CA CRL an hour later)
#   root1-uncovered.crl         only a newer root 1 CRL: newer, but drops the code CA's CRL
#   root2.crl, root2-newer.crl  the same under root 2
#   foreign.crl                 CRL of the untrusted root
#   root1-der.crl               root1.crl as DER (both CRLs and the code CA certificate)
#   size-32768.crl              root1.crl padded to 32768 bytes; size-32769.crl one more
#   root1-newer-large.crl       root1-newer.crl padded to 20000 bytes
#   root1.CRL, root1.pem        root1.crl with a wrong suffix
#   number-<octets>[-revokes-signer].crl
#                               the test PKI's crls-number-*.pem: root 1 and code CA
#                               CRLs, the code CA's numbered with 4, 5, 9 or 20 octets
#   aged-01.crl .. aged-32.crl  a root 1 CRL (with the code CA certificate) issued NN
#                               minutes ago: ordered by thisUpdate, aged-01 the newest
mkdir -p update
gencrl root1 "$w/root1-newer.crl" "$(at '+1 hour')" "$(at '+40 days')"
gencrl inter2 "$w/inter2-newer.crl" "$(at '+1 hour')" "$(at '+40 days')"
gencrl other "$w/other.crl"
cp crls-root1.pem update/root1.crl
cp crls-root1-newer.pem update/root1-newer.crl
cat "$w/root1-newer.crl" "$w/inter.pem" > update/root1-uncovered.crl
cat "$w/root2.crl" "$w/inter2.crl" "$w/inter2.pem" > update/root2.crl
cat "$w/root2.crl" "$w/inter2-newer.crl" "$w/inter2.pem" > update/root2-newer.crl
cat "$w/other.crl" "$w/signer-other.pem" > update/foreign.crl
{
  openssl crl -in "$w/root1.crl" -outform DER
  openssl crl -in "$w/inter.crl" -outform DER
  openssl x509 -in "$w/inter.pem" -outform DER
} > update/root1-der.crl
pad() {  # file, size: appends line ends (all an update input may hold after its last block) up to size bytes
  local have
  have=$(stat -c %s "$1")
  head -c $(($2 - have)) /dev/zero | tr '\0' '\n' >> "$1"
}
cp update/root1.crl update/size-32768.crl; pad update/size-32768.crl 32768
cp update/root1.crl update/size-32769.crl; pad update/size-32769.crl 32769
cp update/root1-newer.crl update/root1-newer-large.crl; pad update/root1-newer-large.crl 20000
cp update/root1.crl update/root1.CRL
for f in crls-number-*.pem; do f=${f#crls-}; cp "crls-$f" "update/${f%.pem}.crl"; done
cp update/root1.crl update/root1.pem
for n in $(seq -w 32 -1 1); do  # the oldest first, so the CRL numbers grow with thisUpdate
  gencrl root1 "$w/aged-$n.crl" "$(at "-$((10#$n)) min")" "$(at '+40 days')"
  cat "$w/aged-$n.crl" "$w/inter.pem" > "update/aged-$n.crl"
done

if [ -n "${CERT_FIXTURE_CONTENT:-}" ]; then
  content=$CERT_FIXTURE_CONTENT
  sign sig-content signer -md sha256 -certfile "$w/inter.pem"
fi

# Readable by the unprivileged user of the tests.
chmod 0755 . update
chmod 0644 ./*.* update/*
echo "tamrix-cert fixtures ready in $out"
