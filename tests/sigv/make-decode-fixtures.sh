#!/usr/bin/env bash
# Makes the certificates, CRLs and CMS signatures that the decoding tests read,
# with the openssl command line, and writes next to each one what openssl
# itself reports about it (<name>.expect, key=value lines) so that the tests
# can compare field by field.
#
#   make-decode-fixtures.sh <outdir>
set -euo pipefail
out=${1:?usage: make-decode-fixtures.sh <outdir>}
rm -rf "$out"; mkdir -p "$out"; cd "$out"
export OPENSSL_CONF=/dev/null

hex() { od -An -tx1 -v | tr -d ' \n' | tr a-f A-F; }
epoch() { date -u -d "$1" +%s; }

expect_cert() {  # name
  local n=$1
  {
    echo "serial=$(openssl x509 -in "$n.pem" -noout -serial | cut -d= -f2)"
    echo "subject=$(openssl x509 -in "$n.pem" -noout -subject -nameopt sep_comma_plus,-space_eq,sname | cut -d= -f2-)"
    echo "issuer=$(openssl x509 -in "$n.pem" -noout -issuer -nameopt sep_comma_plus,-space_eq,sname | cut -d= -f2-)"
    echo "notBefore=$(epoch "$(openssl x509 -in "$n.pem" -noout -startdate | cut -d= -f2)")"
    echo "notAfter=$(epoch "$(openssl x509 -in "$n.pem" -noout -enddate | cut -d= -f2)")"
  } > "$n.expect"
  openssl x509 -in "$n.pem" -outform DER -out "$n.der"
}

root_ext=(-addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")

# RSA root (PEM and DER) that signs the CRLs and the leaf certificates.
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 -sha256 \
  -subj "/CN=Decode Root/O=Tamrix/C=CN" "${root_ext[@]}" 2>/dev/null
expect_cert root
echo "modulus=$(openssl x509 -in root.pem -noout -modulus | cut -d= -f2)" >> root.expect

# RSA-PSS self-signed certificate. Every certificate carries an extension:
# version 1 certificates are not accepted.
openssl req -x509 -newkey rsa-pss -pkeyopt rsa_keygen_bits:2048 -nodes -keyout pss.key -out pss.pem -days 30 \
  -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -subj "/CN=Decode PSS" -addext "basicConstraints=CA:FALSE" 2>/dev/null
expect_cert pss

# EC certificates on the three NIST curves and SM2.
for c in P-256:ec256:65 P-384:ec384:97 P-521:ec521:133; do
  IFS=: read -r curve n plen <<<"$c"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:"$curve" -nodes -keyout "$n.key" -out "$n.pem" -days 30 \
    -subj "/CN=Decode $curve/OU=Curves/O=Tamrix" -addext "extendedKeyUsage=codeSigning,timeStamping" 2>/dev/null
  expect_cert "$n"
  echo "point=$(openssl x509 -in "$n.pem" -noout -pubkey | openssl pkey -pubin -outform DER | tail -c "$plen" | hex)" >> "$n.expect"
done
if openssl genpkey -algorithm SM2 -out sm2.key 2>/dev/null &&
   openssl req -x509 -new -key sm2.key -sm3 -sigopt distid:1234567812345678 -days 30 -subj "/CN=Decode SM2" \
     -addext "basicConstraints=CA:FALSE" -out sm2.pem 2>/dev/null; then
  expect_cert sm2
  echo "point=$(openssl x509 -in sm2.pem -noout -pubkey | openssl pkey -pubin -outform DER | tail -c 65 | hex)" >> sm2.expect
fi

# Leaf certificates issued by the root, with key usages of one and two octets.
openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -subj "/CN=Decode Signer/O=Tamrix" -out signer.csr 2>/dev/null
printf '%s\n' "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" > signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 0xF1 -days 30 -sha256 \
  -extfile signer.ext -out signer.pem 2>/dev/null
expect_cert signer
openssl req -new -newkey rsa:2048 -nodes -keyout agree.key -subj "/CN=Decode Agreement" -out agree.csr 2>/dev/null
printf '%s\n' "keyUsage=critical,keyAgreement,decipherOnly" > agree.ext
openssl x509 -req -in agree.csr -CA root.pem -CAkey root.key -set_serial 0x0102 -days 30 -sha256 \
  -extfile agree.ext -out agree.pem 2>/dev/null
expect_cert agree

# A v2 CRL with reason codes, and one over the 20-entry limit.
crl() {  # name, entries
  local n=$1 count=$2
  local db="$n.db"
  : > "$db"; echo 0A > "$n.crlnum"
  printf '%s\n' "[ca]" "default_ca=d" "[d]" "database=$db" "crlnumber=$n.crlnum" "default_md=sha256" \
    "default_crl_days=7" "crl_extensions=crlext" "[crlext]" "authorityKeyIdentifier=keyid:always" > "$n.cnf"
  local reasons=(keyCompromise superseded cessationOfOperation affiliationChanged CACompromise unspecified)
  for i in $(seq 1 "$count"); do
    # index lines: R, expiry, revocation[,reason], serial, file, subject
    printf 'R\t301231235959Z\t250101000000Z,%s\t%04X\tunknown\t/CN=revoked %d\n' \
      "${reasons[$((i % ${#reasons[@]}))]}" "$((i + 256))" "$i" >> "$db"
  done
  openssl ca -config "$n.cnf" -gencrl -keyfile root.key -cert root.pem -out "$n.pem" 2>/dev/null
  openssl crl -in "$n.pem" -outform DER -out "$n.der"
  {
    echo "issuer=$(openssl crl -in "$n.pem" -noout -issuer -nameopt sep_comma_plus,-space_eq,sname | cut -d= -f2-)"
    echo "thisUpdate=$(epoch "$(openssl crl -in "$n.pem" -noout -lastupdate | cut -d= -f2)")"
    echo "nextUpdate=$(epoch "$(openssl crl -in "$n.pem" -noout -nextupdate | cut -d= -f2)")"
    echo "crlNumber=$(printf %d "$(openssl crl -in "$n.pem" -noout -crlnumber | cut -d= -f2)")"
    openssl crl -in "$n.pem" -noout -text | awk '
      /Serial Number:/ { if (serial != "") print "revoked=" serial " " reason; serial = $3; reason = "none" }
      /CRL Reason Code:/ { getline; gsub(/^ +| +$/, ""); reason = $0 }
      END { if (serial != "") print "revoked=" serial " " reason }'
  } > "$n.expect"
}
crl crl20 20
crl crl21 21

# Mixed PEM (certificate, private key, CRL), concatenated DER, damaged PEM.
cat root.pem signer.key crl20.pem > mixed.pem
cat root.der signer.der crl20.der > stream.der
{ sed '2s/^..../!!!!/' signer.pem; cat crl20.pem; } > damaged.pem

# Detached CMS signatures of one content, labelled CMS and PKCS7, and DER.
printf 'content to sign\n' > content.txt
openssl cms -sign -binary -in content.txt -signer signer.pem -inkey signer.key -certfile root.pem -md sha256 \
  -outform DER -out cms.der
openssl cms -sign -binary -in content.txt -signer signer.pem -inkey signer.key -md sha256 -outform PEM -out cms.pem
openssl smime -sign -binary -in content.txt -signer signer.pem -inkey signer.key -md sha256 -outform PEM \
  -out pkcs7.pem 2>/dev/null
{
  echo "digest=$(openssl dgst -sha256 -binary content.txt | hex)"
  echo "signerSerial=$(openssl x509 -in signer.pem -noout -serial | cut -d= -f2)"
  echo "certs=$(openssl pkcs7 -inform DER -in cms.der -print_certs | grep -c BEGIN)"
} > cms.expect

# RSA-PSS key restricted to SHA-256 and salt 32, self-signed with salt 32.
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha256 \
  -pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32 -out pssrestricted.key 2>/dev/null
openssl req -x509 -new -key pssrestricted.key -subj "/CN=Decode PSS Restricted" -days 30 -sha256 \
  -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -addext "basicConstraints=CA:FALSE" \
  -out pssrestricted.pem 2>/dev/null
openssl x509 -in pssrestricted.pem -outform DER -out pssrestricted.der

# An EC key on a curve the library does not support.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:secp256k1 -nodes -keyout k1.key -out k1.pem -days 30 \
  -subj "/CN=Decode secp256k1" -addext "basicConstraints=CA:FALSE" 2>/dev/null
openssl x509 -in k1.pem -outform DER -out k1.der

# SM2 self-signed with a user identifier other than the default one.
if [ -f sm2.pem ]; then
  openssl req -x509 -new -key sm2.key -sm3 -sigopt distid:0123456789abcdef -days 30 -subj "/CN=Decode SM2 Other Id" \
    -addext "basicConstraints=CA:FALSE" -out sm2otherid.pem 2>/dev/null && openssl x509 -in sm2otherid.pem -outform DER -out sm2otherid.der
fi

# Seventeen distinct self-signed certificates.
mkdir -p many
for i in $(seq 1 17); do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout many/$i.key -out many/$i.pem \
    -days 30 -subj "/CN=Many $i" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl x509 -in many/$i.pem -outform DER -out many/$i.der
done

# A chain of twelve CA certificates below a root, and a leaf at the bottom.
mkdir -p chain
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout chain/0.key -out chain/0.pem -days 30 \
  -subj "/CN=Chain 0" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:TRUE" "keyUsage=critical,keyCertSign,cRLSign" > chain/ca.ext
for i in $(seq 1 13); do
  p=$((i - 1))
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout chain/$i.key -subj "/CN=Chain $i" \
    -out chain/$i.csr 2>/dev/null
  openssl x509 -req -in chain/$i.csr -CA chain/$p.pem -CAkey chain/$p.key -set_serial $((i + 100)) -days 30 \
    -extfile chain/ca.ext -out chain/$i.pem 2>/dev/null
done
for i in $(seq 0 13); do openssl x509 -in chain/$i.pem -outform DER -out chain/$i.der; done

# Self-signed with an algorithm the library does not verify.
openssl req -x509 -newkey ed25519 -nodes -keyout ed25519.key -out ed25519.pem -days 30 -subj "/CN=Decode Ed25519" \
  -addext "basicConstraints=CA:FALSE" 2>/dev/null
openssl x509 -in ed25519.pem -outform DER -out ed25519.der
