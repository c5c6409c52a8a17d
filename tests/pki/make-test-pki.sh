#!/usr/bin/env bash
# Builds the test PKI of the signature library with the openssl command line:
# roots, CAs, signers, a timestamp authority, CRLs and detached CMS signatures
# with timestamp tokens, plus negative cases. See README.md for the outputs.
#
#   make-test-pki.sh <outdir> <sigv_ts_attach helper>
set -euo pipefail
out=${1:?usage: make-test-pki.sh <outdir> <sigv_ts_attach>}
attach=${2:?usage: make-test-pki.sh <outdir> <sigv_ts_attach>}
here=$(cd "$(dirname "$0")" && pwd)
attach=$(cd "$(dirname "$attach")" && pwd)/$(basename "$attach")
rm -rf "$out"; mkdir -p "$out/work"; cd "$out"
export OPENSSL_CONF=/dev/null
w=work

# --- certificate authorities -------------------------------------------------
ca_config() {  # name
  local d="$w/$1"
  mkdir -p "$d"; : > "$d/index"; echo 1000 > "$d/serial"; echo 10 > "$d/crlnumber"
  cat > "$d/ca.cnf" <<CNF
[ca]
default_ca = d
[d]
database = $d/index
serial = $d/serial
crlnumber = $d/crlnumber
new_certs_dir = $d
default_md = sha256
default_days = 365
default_crl_days = 30
policy = p
unique_subject = no
preserve = yes
crl_extensions = crl_ext
[p]
countryName = optional
organizationName = optional
commonName = supplied
[ext_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ext_sign]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
[ext_tsa]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[ext_ts_only]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = timeStamping
[ext_cs_first]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning,timeStamping
[ext_cs_second]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = timeStamping,codeSigning
[ext_voucher]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = 1.3.6.1.4.1.32473.201.1.3.2
# Malformed signers: each carries, under a placeholder OID (2.5.29.98 for a
# keyUsage, 2.5.29.99 for an extKeyUsage) that der_edit.py renames once the
# certificate is issued, a second keyUsage or extKeyUsage, or one with octets
# after its value.
[ext_eku_email_code]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = emailProtection
2.5.29.99 = DER:30:0A:06:08:2B:06:01:05:05:07:03:03
[ext_eku_code_email]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
2.5.29.99 = DER:30:0A:06:08:2B:06:01:05:05:07:03:03
extendedKeyUsage = emailProtection
[ext_ku_twice]
basicConstraints = CA:FALSE
keyUsage = critical,keyEncipherment
2.5.29.98 = critical,DER:03:02:07:80
extendedKeyUsage = codeSigning
[ext_ku_trailing]
basicConstraints = CA:FALSE
2.5.29.98 = critical,DER:03:02:07:80:05:00
extendedKeyUsage = codeSigning
[ext_eku_trailing]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
2.5.29.99 = DER:30:0A:06:08:2B:06:01:05:05:07:03:03:05:00
[crl_ext]
authorityKeyIdentifier = keyid:always
CNF
}

newkey() {  # file, rsa|ec256|ec384|sm2|signer (the key of the Test Signer)
  case $2 in
    rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null ;;
    signer) cp "$w/signer.key" "$1" ;;
    ec256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" ;;
    ec384) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$1" ;;
    sm2) openssl genpkey -algorithm SM2 -out "$1" ;;
  esac
}

root() {  # name, key type, subject
  ca_config "$1"
  # TEST_PKI_ROOTS: a folder with fixed <name>.key and <name>.pem to use instead
  # (for programs that have the test roots built in).
  if [ -n "${TEST_PKI_ROOTS:-}" ] && [ -f "$TEST_PKI_ROOTS/$1.key" ]; then
    cp "$TEST_PKI_ROOTS/$1.key" "$TEST_PKI_ROOTS/$1.pem" "$w/"
    return 0
  fi
  newkey "$w/$1.key" "$2"
  openssl req -x509 -new -key "$w/$1.key" -subj "$3" -days 3650 -sha256 -out "$w/$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash"
}

issue() {  # ca, name, key type, subject, extensions, [startdate enddate]
  local ca=$1 n=$2 d="$w/$1"
  newkey "$w/$n.key" "$3"
  local sigopt=()
  [ "$3" = sm2 ] && sigopt=(-sm3 -sigopt distid:1234567812345678)
  openssl req -new -key "$w/$n.key" -subj "$4" "${sigopt[@]}" -out "$w/$n.csr"
  local dates=()
  [ $# -ge 7 ] && dates=(-startdate "$6" -enddate "$7")
  openssl ca -batch -config "$d/ca.cnf" -extensions "$5" -cert "$w/$ca.pem" -keyfile "$w/$ca.key" \
    -in "$w/$n.csr" -out "$w/$n.pem" -notext "${dates[@]}" 2>/dev/null
  [ "$5" = ext_ca ] && ca_config "$n"
  return 0
}

gencrl() {  # ca, out, [lastupdate nextupdate]
  local d="$w/$1" times=()
  [ $# -ge 4 ] && times=(-crl_lastupdate "$3" -crl_nextupdate "$4")
  openssl ca -batch -config "$d/ca.cnf" -gencrl -cert "$w/$1.pem" -keyfile "$w/$1.key" -out "$2" "${times[@]}" \
    2>/dev/null
}

root root1 rsa "/CN=Tamrix Test Root 1/O=Tamrix/C=CN"
root root2 ec256 "/CN=Tamrix Test Root 2/O=Tamrix/C=CN"
root other rsa "/CN=Tamrix Untrusted Root/O=Tamrix/C=CN"
issue root1 inter rsa "/CN=Tamrix Test Code CA/O=Tamrix/C=CN" ext_ca
issue root2 inter2 ec384 "/CN=Tamrix Test Code CA 2/O=Tamrix/C=CN" ext_ca
issue inter tsa rsa "/CN=Tamrix Test TSA/O=Tamrix/C=CN" ext_tsa
issue inter signer rsa "/CN=Tamrix Test Signer/O=Tamrix/C=CN" ext_sign
issue inter signer-ts-only rsa "/CN=Tamrix Test TS-only Signer/O=Tamrix/C=CN" ext_ts_only
issue inter expired rsa "/CN=Tamrix Test Expired Signer/O=Tamrix/C=CN" ext_sign 20200101000000Z 20210101000000Z
# A serial with its high bit set: its DER carries a sign octet (00 8A ...).
echo 8A7E51 > "$w/inter/serial"
issue inter revoked rsa "/CN=Tamrix Test Revoked Signer/O=Tamrix/C=CN" ext_sign
issue inter2 signer-ec ec256 "/CN=Tamrix Test EC Signer/O=Tamrix/C=CN" ext_sign
issue inter revoked-later rsa "/CN=Tamrix Test Revoked Later Signer/O=Tamrix/C=CN" ext_sign
issue inter signer-cs-first rsa "/CN=Tamrix Test Code and TS Signer/O=Tamrix/C=CN" ext_cs_first
issue inter signer-cs-second rsa "/CN=Tamrix Test TS and Code Signer/O=Tamrix/C=CN" ext_cs_second
issue inter voucher-signer rsa "/CN=Tamrix Test Voucher Signer/O=Tamrix/C=CN" ext_voucher
issue root1 inter-superseded rsa "/CN=Tamrix Test Superseded CA/O=Tamrix/C=CN" ext_ca
issue inter-superseded signer-superseded-ca rsa "/CN=Tamrix Test Signer Under Superseded CA/O=Tamrix/C=CN" ext_sign
issue other signer-other rsa "/CN=Tamrix Untrusted Signer/O=Tamrix/C=CN" ext_sign
have_sm2=0
if issue inter signer-sm2 sm2 "/CN=Tamrix Test SM2 Signer/O=Tamrix/C=CN" ext_sign 2>/dev/null; then have_sm2=1; fi

openssl ca -batch -config "$w/inter/ca.cnf" -cert "$w/inter.pem" -keyfile "$w/inter.key" -revoke "$w/revoked.pem" \
  -crl_reason keyCompromise 2>/dev/null

# Revocations dated two days ahead: after every timestamp of this PKI.
revoke_later() {  # ca, cert, reason
  openssl ca -batch -config "$w/$1/ca.cnf" -cert "$w/$1.pem" -keyfile "$w/$1.key" -revoke "$w/$2.pem" \
    -crl_reason "$3" 2>/dev/null
  local serial later
  serial=$(openssl x509 -in "$w/$2.pem" -noout -serial | cut -d= -f2)
  later=$(date -u -d '+2 days' +%y%m%d%H%M%SZ)
  sed -i "s/^R\t\([^\t]*\)\t[0-9]*Z,$3\t$serial\t/R\t\1\t$later,$3\t$serial\t/" "$w/$1/index"
}
revoke_later inter revoked-later keyCompromise
revoke_later root1 inter-superseded superseded

# --- CRLs ---------------------------------------------------------------------
gencrl root1 "$w/root1.crl"
gencrl inter-superseded "$w/inter-superseded.crl"
gencrl root1 "$w/root1-newer.crl" "$(date -u -d '+1 hour' +%Y%m%d%H%M%SZ)" "$(date -u -d '+40 days' +%Y%m%d%H%M%SZ)"
gencrl root2 "$w/root2.crl"
gencrl inter "$w/inter.crl"
gencrl inter2 "$w/inter2.crl"
gencrl inter "$w/inter-stale.crl" 20200101000000Z 20200201000000Z
gencrl inter "$w/inter-newer.crl" "$(date -u -d '+1 hour' +%Y%m%d%H%M%SZ)" "$(date -u -d '+40 days' +%Y%m%d%H%M%SZ)"
# Code CA CRLs by the octets of their number: 4 (0x7FFFFFFF, the largest that
# 32 bits hold), 5 (2^31), 9 (2^64+5) and 20 (the longest a CRL number may
# be), an hour apart from two hours ahead on; those of 5, 9 and 20 octets
# once more half an hour later, revoking the Test Signer too (keyCompromise,
# dated now). The code CA's database and CRL number are kept as they were.
cp "$w/inter/index" "$w/inter/index.keep"
cp "$w/inter/crlnumber" "$w/inter/crlnumber.keep"
numbered() {  # octets, number (hex), minutes ahead, name suffix
  echo "$2" > "$w/inter/crlnumber"
  gencrl inter "$w/inter-number-$1$4.crl" "$(date -u -d "+$3 min" +%Y%m%d%H%M%SZ)" \
    "$(date -u -d '+40 days' +%Y%m%d%H%M%SZ)"
}
numbers=(4:7FFFFFFF:120 5:80000000:180 9:010000000000000005:240 20:5A17C0DE0000000000000000000000000000002A:300)
for n in "${numbers[@]}"; do IFS=: read -r octets hex minutes <<< "$n"; numbered "$octets" "$hex" "$minutes" ""; done
openssl ca -batch -config "$w/inter/ca.cnf" -cert "$w/inter.pem" -keyfile "$w/inter.key" -revoke "$w/signer.pem" \
  -crl_reason keyCompromise 2>/dev/null
for n in "${numbers[@]:1}"; do
  IFS=: read -r octets hex minutes <<< "$n"
  numbered "$octets" "$hex" "$((minutes + 30))" -revokes-signer
done
mv "$w/inter/index.keep" "$w/inter/index"
mv "$w/inter/crlnumber.keep" "$w/inter/crlnumber"

cp "$w/root1.pem" root1.pem
openssl x509 -in "$w/root2.pem" -outform DER -out root2.der
cp "$w/other.pem" root-untrusted.pem
# CRL bundles: CRLs with the CA certificates that issued them.
cat "$w/root1.crl" "$w/inter.crl" "$w/inter.pem" "$w/root2.crl" "$w/inter2.crl" "$w/inter2.pem" \
  "$w/inter-superseded.crl" "$w/inter-superseded.pem" > crls.pem
cat "$w/root1.crl" "$w/inter-stale.crl" "$w/inter.pem" "$w/root2.crl" "$w/inter2.crl" "$w/inter2.pem" > crls-stale.pem
cat "$w/root1.crl" "$w/inter-newer.crl" "$w/inter.pem" "$w/root2.crl" "$w/inter2.crl" "$w/inter2.pem" > crls-newer.pem
cat "$w/root1.crl" "$w/inter.pem" "$w/root2.crl" "$w/inter2.crl" "$w/inter2.pem" > crls-no-inter.pem
cat "$w/root1.crl" "$w/inter.crl" "$w/inter.pem" > crls-root1.pem
cat "$w/root1.crl" "$w/inter-newer.crl" "$w/inter.pem" > crls-root1-newer.pem
cat "$w/root1.crl" "$w/inter.pem" > crls-root1-only.pem
cat "$w/root1.crl" "$w/inter.crl" "$w/inter-newer.crl" "$w/inter.pem" > crls-dup.pem
cat "$w/root1-newer.crl" "$w/inter.crl" "$w/inter.pem" > crls-mix-a.pem
cat "$w/root1.crl" "$w/inter-newer.crl" "$w/inter.pem" > crls-mix-b.pem
cat "$w/root1.crl" "$w/inter.crl" > crls-only.pem
for f in "$w"/inter-number-*.crl; do
  n=$(basename "$f" .crl)
  cat "$w/root1.crl" "$f" "$w/inter.pem" > "crls-${n#inter-}.pem"
done
gencrl other "$w/other.crl"
cat "$w/other.crl" "$w/signer-other.pem" > crls-untrusted.pem
cp "$w/inter.pem" inter.pem; cp "$w/inter2.pem" inter2.pem; cp "$w/tsa.pem" tsa.pem
for n in signer signer-ec expired revoked revoked-later inter-superseded; do cp "$w/$n.pem" "$n.pem"; done

# --- signatures ----------------------------------------------------------------
head -c 10000 /dev/urandom > content.bin
# One byte changed: its complement, so that it differs whatever the random
# byte was (an 'x' written there left one content in 256 untampered).
cp content.bin content-tampered.bin
byte=$(od -An -tu1 -j5000 -N1 content.bin | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 255)))" | dd of=content-tampered.bin bs=1 seek=5000 conv=notrunc 2>/dev/null
cmp -s content.bin content-tampered.bin && { echo "make-test-pki: content-tampered.bin is not tampered" >&2; exit 1; }

cat > "$w/tsa.cnf" <<CNF
[tsa]
default_tsa = t
[t]
serial = $w/tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
echo 01 > "$w/tsaserial"

timestamp() {  # in.der, out.der
  "$attach" sigvalue "$1" "$w/sigvalue.bin"
  openssl ts -query -data "$w/sigvalue.bin" -sha256 -cert -out "$w/q.tsq" 2>/dev/null
  openssl ts -reply -config "$w/tsa.cnf" -queryfile "$w/q.tsq" -signer "$w/tsa.pem" -inkey "$w/tsa.key" \
    -chain "$w/inter.pem" -token_out -out "$w/token.der" 2>/dev/null
  "$attach" attach "$1" "$w/token.der" "$2"
}

sign() {  # out name, signer, extra cms options...
  local n=$1 s=$2; shift 2
  openssl cms -sign -binary -in content.bin -signer "$w/$s.pem" -inkey "$w/$s.key" -md sha256 -nosmimecap \
    -outform DER -out "$w/$n.nots.der" "$@"
}

sign sig-rsa signer -certfile "$w/inter.pem"
timestamp "$w/sig-rsa.nots.der" sig-rsa.der
openssl cms -cmsout -inform DER -in sig-rsa.der -outform PEM -out sig-rsa.pem
sign sig-pss signer -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32
timestamp "$w/sig-pss.nots.der" sig-pss.der
sign sig-ec signer-ec
timestamp "$w/sig-ec.nots.der" sig-ec.der
if [ "$have_sm2" = 1 ] && sign sig-sm2 signer-sm2 -md sm3 2>/dev/null; then
  timestamp "$w/sig-sm2.nots.der" sig-sm2.der || rm -f sig-sm2.der
fi
sign sig-expired expired
timestamp "$w/sig-expired.nots.der" sig-expired.der
sign sig-revoked revoked
timestamp "$w/sig-revoked.nots.der" sig-revoked.der
sign sig-wrong-root signer-other
timestamp "$w/sig-wrong-root.nots.der" sig-wrong-root.der
sign sig-ts-only signer-ts-only
timestamp "$w/sig-ts-only.nots.der" sig-ts-only.der
cp "$w/sig-rsa.nots.der" sig-no-ts.der
sign sig-revoked-later revoked-later
timestamp "$w/sig-revoked-later.nots.der" sig-revoked-later.der
sign sig-superseded-ca signer-superseded-ca -certfile "$w/inter-superseded.pem"
timestamp "$w/sig-superseded-ca.nots.der" sig-superseded-ca.der
sign sig-cs-first signer-cs-first
timestamp "$w/sig-cs-first.nots.der" sig-cs-first.der
sign sig-cs-second signer-cs-second
timestamp "$w/sig-cs-second.nots.der" sig-cs-second.der
# The token of another signature: its imprint does not match.
"$attach" attach "$w/sig-rsa.nots.der" "$w/token.der" sig-ts-mismatch.der
printf '{"voucher":{"name":"tamrix","version":"1.0"}}' > voucher.json
openssl cms -sign -binary -nodetach -in voucher.json -econtent_type 1.2.840.113549.1.9.16.1.40 \
  -signer "$w/voucher-signer.pem" -inkey "$w/voucher-signer.key" -md sha256 -nosmimecap -outform DER \
  -out "$w/sig-voucher.nots.der"
timestamp "$w/sig-voucher.nots.der" sig-voucher.der
# Signers whose certificate the code CA signed malformed (see ca.cnf): each
# signature is made with the well-formed certificate, which the malformed
# one of the same serial and length then replaces inside it.
# One run of the editor makes them all (an interpreter may be slow to start).
edits=()
for n in eku-email-code eku-code-email ku-twice ku-trailing eku-trailing; do
  issue inter "malformed-$n" signer "/CN=Tamrix Test Malformed $n/O=Tamrix/C=CN" "ext_${n//-/_}"
  sign "sig-$n" "malformed-$n"
  timestamp "$w/sig-$n.nots.der" "$w/sig-$n.wellformed.der"
  openssl x509 -in "$w/malformed-$n.pem" -outform DER -out "$w/malformed-$n.der"
  case $n in
    ku-*) placeholder=2.5.29.98 oid=2.5.29.15 ;;
    *) placeholder=2.5.29.99 oid=2.5.29.37 ;;
  esac
  edits+=("rename-oid $w/malformed-$n.der $placeholder $oid $w/inter.key $w/malformed-$n.edited.der"
          "swap $w/sig-$n.wellformed.der $w/malformed-$n.der $w/malformed-$n.edited.der sig-$n.der")
done
# The code CA's CRL with the revoked signer's serial given a needless
# leading zero octet (00 00 8A ...), in a bundle otherwise as crls.pem.
openssl crl -in "$w/inter.crl" -outform DER -out "$w/inter.crl.der"
serial=$(openssl x509 -in "$w/revoked.pem" -noout -serial | cut -d= -f2)
edits+=("pad-serial $w/inter.crl.der 00$serial $w/inter.key $w/inter-padded-serial.crl.der")
printf '%s\n' "${edits[@]}" | python3 "$here/der_edit.py" -
{ echo "-----BEGIN X509 CRL-----"; openssl base64 -e -in "$w/inter-padded-serial.crl.der"; echo "-----END X509 CRL-----"; } \
  > "$w/inter-padded-serial.crl"
cat "$w/root1.crl" "$w/inter-padded-serial.crl" "$w/inter.pem" "$w/root2.crl" "$w/inter2.crl" "$w/inter2.pem" \
  "$w/inter-superseded.crl" "$w/inter-superseded.pem" > crls-padded-serial.pem
sign sig-two-signers signer -signer "$w/signer-ec.pem" -inkey "$w/signer-ec.key"
cp "$w/sig-two-signers.nots.der" sig-two-signers.der
sign sig-skid signer -keyid
cp "$w/sig-skid.nots.der" sig-skid.der
echo "test PKI ready in $out"
