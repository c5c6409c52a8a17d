#!/usr/bin/env bash
# Verification of one large file: tamrix-cert against `openssl cms -verify`
# on the same file and signature, alternating, in one run. Needs root (the
# program runs in the sandbox, as it writes its operation log).
#
#   bench/cert-verify-bench.sh <sandbox-run> <tamrix-cert test build> <sigv_ts_attach> [workdir] [size MiB] [rounds]
#
# <sandbox-run> is the test tree's sandbox runner (<build>/tests/sandbox/sandbox-run).
#
# Both sides verify the signer's chain with CRLs and hash the whole file with
# SHA-256; tamrix-cert also verifies the timestamp. The file is read once
# before timing, so both read it from the page cache. Prints each round and
# the medians, and the ratio tamrix-cert / openssl (below 1: faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: cert-verify-bench.sh <sandbox-run> <tamrix-cert> <sigv_ts_attach> [workdir] [MiB] [rounds]"
runner=$(realpath "${1:?$usage}")
program=$(realpath "${2:?$usage}")
attach=$(realpath "${3:?$usage}")
work=${4:-$PWD/cert-verify-bench}
mib=${5:-1024}
rounds=${6:-5}

mkdir -p "$work"
chmod 0755 "$work"
work=$(realpath "$work")
if [ "$(stat -c %s "$work/content.bin" 2>/dev/null || echo 0)" != $((mib << 20)) ]; then
  echo "making a ${mib} MiB file" >&2
  head -c $((mib << 20)) /dev/urandom > "$work/content.bin"
fi
chmod 0644 "$work/content.bin"
echo "signing it" >&2
CERT_FIXTURE_CONTENT="$work/content.bin" bash "$root/tests/cert/make-cert-fixtures.sh" "$work/pki" "$attach" >/dev/null
# openssl takes the CRLs from its trust file: the roots and the CRL blocks.
{
  cat "$work/pki/root1.pem"
  openssl x509 -inform DER -in "$work/pki/root2.der"
  awk '/BEGIN X509 CRL/ { on = 1 } on { print } /END X509 CRL/ { on = 0 }' "$work/pki/crls.pem"
} > "$work/roots.pem"
chmod 0644 "$work/roots.pem"

inner='
set -e
cd /srv/bench
cat content.bin > /dev/null
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
for i in $(seq "$1"); do
  t=$(date +%s%N)
  /srv/bin/tamrix-cert pki/sig-content.der content.bin pki/crls.pem > /srv/out
  echo "tamrix-cert $(ms "$t")"
  grep -q "VerifyCmsFile:true" /srv/out
  t=$(date +%s%N)
  openssl cms -verify -binary -inform DER -in pki/sig-content.der -content content.bin -CAfile roots.pem \
    -crl_check_all -purpose any -out /dev/null 2> /srv/err
  echo "openssl $(ms "$t")"
  grep -q "Verification successful" /srv/err
done'
results=$("$runner" --tmpfs /srv --bind "$work:/srv/bench" \
  --ro-bind "$program:/srv/bin/tamrix-cert" --tmpfs /etc/vnsipcrl -- bash -c "$inner" bench "$rounds")
echo "$results"
echo "$results" | awk -v mib="$mib" '
  { t[$1, ++n[$1]] = $2 }
  function median(k,   i, j, v, m) {
    m = n[k]
    for (i = 1; i <= m; i++) v[i] = t[k, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  END {
    a = median("tamrix-cert"); b = median("openssl")
    printf "median of %d rounds over %d MiB: tamrix-cert %d ms (%.0f MiB/s), openssl cms -verify %d ms (%.0f MiB/s)\n", \
      n["openssl"], mib, a, mib * 1000 / a, b, mib * 1000 / b
    printf "ratio tamrix-cert / openssl: %.2f\n", a / b
  }'
