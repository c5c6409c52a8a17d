#!/usr/bin/env bash
# Builds the signature library's decoder fuzz target with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs it.
#
#   scripts/fuzz-sigv.sh [seconds per job (default 60)] [jobs (default 1)]
#
# Work files go to build-fuzz-sigv/ (ignored by git): the binary, a corpus
# seeded with OpenSSL-made certificates, CRLs and signatures, and any crash
# inputs (crash-*). Not run by CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${2:-1}
out="$root/build-fuzz-sigv"
command -v clang++ >/dev/null || { echo "fuzz-sigv: clang++ not found" >&2; exit 1; }
mkdir -p "$out/obj" "$out/corpus" "$out/seed"

flags=(-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
for c in "$root"/safestr/src/*.c "$root"/safestr/*.c; do
  [ -f "$c" ] || continue
  clang -std=gnu11 "${flags[@]}" -I"$root/safestr/include" -c "$c" -o "$out/obj/safestr_$(basename "$c").o"
done
for s in "$root"/sigv/src/*.cc; do
  clang++ -std=c++17 "${flags[@]}" -I"$root/sigv/include" -I"$root/sigv/src" -I"$root/safestr/include" \
    -c "$s" -o "$out/obj/sigv_$(basename "$s").o"
done
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I"$root/sigv/include" \
  "$root/tests/sigv/fuzz/decode_fuzz.cc" "$out"/obj/*.o -lcrypto -o "$out/sigv_decode_fuzz"

# Seeds: real certificates, CRLs, a CMS signature and a timestamp token.
if [ -z "$(ls -A "$out/seed")" ]; then
  s="$out/seed"; t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$t/ca.key" -out "$t/ca.pem" -subj "/CN=Fuzz CA/O=Tamrix/C=CN" \
    -days 30 -addext "keyUsage=critical,keyCertSign,cRLSign" -addext "extendedKeyUsage=codeSigning,timeStamping" 2>/dev/null
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$t/ec.key" -out "$t/ec.pem" \
    -subj "/CN=Fuzz EC" -days 30 2>/dev/null
  cp "$t/ca.pem" "$s/ca.pem"; openssl x509 -in "$t/ca.pem" -outform DER -out "$s/ca.der"
  openssl x509 -in "$t/ec.pem" -outform DER -out "$s/ec.der"
  cat "$s/ca.der" "$s/ec.der" > "$s/stream.der"
  printf '%s\n' "[ca]" "default_ca=d" "[d]" "database=$t/index" "crlnumber=$t/crlnum" "default_md=sha256" \
    "default_crl_days=7" > "$t/ca.cnf"
  : > "$t/index"; echo 01 > "$t/crlnum"
  openssl ca -config "$t/ca.cnf" -revoke "$t/ec.pem" -keyfile "$t/ca.key" -cert "$t/ca.pem" -crl_reason keyCompromise 2>/dev/null || true
  openssl ca -config "$t/ca.cnf" -gencrl -keyfile "$t/ca.key" -cert "$t/ca.pem" -out "$s/crl.pem" 2>/dev/null
  openssl crl -in "$s/crl.pem" -outform DER -out "$s/crl.der"
  cat "$s/ca.pem" "$s/crl.pem" > "$s/mixed.pem"
  echo "fuzz content" > "$t/content"
  openssl cms -sign -binary -nodetach -in "$t/content" -signer "$t/ca.pem" -inkey "$t/ca.key" -outform DER -out "$s/cms.der"
  openssl cms -sign -binary -in "$t/content" -signer "$t/ca.pem" -inkey "$t/ca.key" -outform PEM -out "$s/cms.pem"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$t/tsa.key" -out "$t/tsa.pem" -subj "/CN=Fuzz TSA" -days 30 \
    -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null
  openssl ts -query -data "$t/content" -sha256 -cert -out "$t/q.tsq" 2>/dev/null
  printf '%s\n' "[tsa]" "default_tsa=t" "[t]" "serial=$t/tsaserial" "signer_digest=sha256" "default_policy=1.2.3.4" \
    "digests=sha256" "ess_cert_id_alg=sha256" > "$t/tsa.cnf"
  echo 01 > "$t/tsaserial"
  openssl ts -reply -config "$t/tsa.cnf" -queryfile "$t/q.tsq" -signer "$t/tsa.pem" -inkey "$t/tsa.key" \
    -token_out -out "$s/token.der" 2>/dev/null || true
fi

cd "$out"
"$out/sigv_decode_fuzz" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=8192 \
  -artifact_prefix="$out/" "$out/corpus" "$out/seed"
