#!/usr/bin/env python3
"""Makes the malformed certificates, CRLs and signatures of the test PKI that
the openssl command line will not make: it edits the DER of a certificate or
CRL that openssl issued and has its issuer sign the edited TBS part again
(openssl dgst, SHA-256 with RSA, the algorithm every editable input names),
so that the edit is the only fault.

  der_edit.py rename-oid <in.der> <from-oid> <to-oid> <issuer.key> <out.der>
      the one OID <from-oid> of the TBS part (an extension's extnID) becomes
      <to-oid>; both in dotted form
  der_edit.py pad-serial <in.der> <serial-hex> <issuer.key> <out.der>
      the one INTEGER of the TBS part whose content octets are <serial-hex>
      (a serial, with its sign octet if it has one) gets a needless leading
      zero octet
  der_edit.py swap <in> <old.der> <new.der> <out>
      the one occurrence of the octets of <old.der> in <in> becomes those of
      <new.der>, which must be as long (a certificate inside a signature)
  der_edit.py -
      runs the operations of standard input, one a line with its arguments
      (none holding a blank), in order
"""
import subprocess
import sys
import tempfile

SHA256_WITH_RSA = bytes.fromhex("06092a864886f70d01010b")


def fail(message):
    sys.exit("der_edit.py: " + message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def element(data, at):
    """(identifier, content start, end) of the element starting at `at`."""
    first = data[at + 1]
    start = at + 2
    length = first
    if first & 0x80:
        count = first & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    end = start + length
    if end > len(data):
        fail("element beyond its input")
    return data[at], start, end


def elements(data):
    """The elements of `data`, one after another, as (identifier, content)."""
    out = []
    at = 0
    while at < len(data):
        identifier, start, end = element(data, at)
        out.append((identifier, data[start:end]))
        at = end
    return out


def encode(identifier, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([identifier]) + length + content


def rewrite(data, change):
    """`data` (elements) with every primitive element passed through
    change(identifier, content), which returns new content or None to keep
    it; constructed elements are walked, every length is made again."""
    out = b""
    for identifier, content in elements(data):
        if identifier & 0x20:
            content = rewrite(content, change)
        else:
            changed = change(identifier, content)
            if changed is not None:
                content = changed
        out += encode(identifier, content)
    return out


def oid_content(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytes([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(chunk)
    return out


def edit_once(tbs, identifier, old, new):
    """The TBS part with the one primitive element (identifier, old) made
    (identifier, new)."""
    found = []

    def change(ident, content):
        if ident == identifier and content == old:
            found.append(content)
            return new
        return None

    edited = rewrite(tbs, change)
    if len(found) != 1:
        fail("%d elements to edit, not one" % len(found))
    return edited


def resign(signed, edit, key):
    """The certificate or CRL `signed` with its TBS part edited by edit(tbs)
    and signed again with `key`."""
    (identifier, content), = elements(signed)
    tbs, algorithm, _ = elements(content)
    if SHA256_WITH_RSA not in encode(*algorithm):
        fail("the input is not signed with SHA-256 and RSA")
    new_tbs = edit(encode(*tbs))
    with tempfile.NamedTemporaryFile() as f:
        f.write(new_tbs)
        f.flush()
        signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, f.name], check=True,
                                   stdout=subprocess.PIPE).stdout
    return encode(identifier, new_tbs + encode(*algorithm) + encode(0x03, b"\x00" + signature))


def run(argv):
    if len(argv) == 7 and argv[1] == "rename-oid":
        source, old, new, key, out = argv[2:]
        write(out, resign(read(source), lambda tbs: edit_once(tbs, 0x06, oid_content(old), oid_content(new)), key))
    elif len(argv) == 6 and argv[1] == "pad-serial":
        source, serial, key, out = argv[2:]
        value = bytes.fromhex(serial)
        write(out, resign(read(source), lambda tbs: edit_once(tbs, 0x02, value, b"\x00" + value), key))
    elif len(argv) == 6 and argv[1] == "swap":
        source, old, new, out = argv[2:]
        data, old_bytes, new_bytes = read(source), read(old), read(new)
        if len(old_bytes) != len(new_bytes) or data.count(old_bytes) != 1:
            fail("swap needs one occurrence and octets of the same length")
        write(out, data.replace(old_bytes, new_bytes))
    else:
        fail("usage: see the comment at the top")


def main(argv):
    if argv[1:] == ["-"]:
        for line in sys.stdin:
            if line.strip():
                run([argv[0]] + line.split())
    else:
        run(argv)


if __name__ == "__main__":
    main(sys.argv)
