// Decoding templates of certificates, CRLs, SignedData and TSTInfo, and the
// decode and reference-counting operations of certificates and CRLs.
#include <cstddef>
#include <iterator>

#include "internal.h"
#include "sigv_oid.h"
#include "sigv_x509.h"

namespace {

// A leaf has no field table, so the pointer is null and the field count 0. What it accepts is
// settled by class, form and tag alone; bytes is the size of the decoded value in the record.
#define LEAF(kind, cls, cons, tag, bytes)                                                                              \
    {                                                                                                                  \
        nullptr, kind, cls, cons, tag, 0, bytes                                                                        \
    }
// The count comes from std::size, so fields has to be the array itself, not a pointer to it, and a
// row added to a table is counted without further edits. The rows give, in order: the template, a
// tag number or an OID ID, the tagging mode, the flags, the offset in the parent record, and the
// element limit of a list.
#define NODE(fields, kind, cls, cons, tag, bytes)                                                                      \
    {                                                                                                                  \
        fields, kind, cls, cons, tag, static_cast<uint32_t>(std::size(fields)), bytes                                  \
    }
#define OFF(type, member) static_cast<uint32_t>(offsetof(type, member))

// Short names keep each table row on one line. The three ANY values switch off the check of class,
// form or tag in a leaf or node.
constexpr int32_t U = SIGV_CLASS_UNIVERSAL;
constexpr int32_t ANYC = SIGV_ANY_CLASS;
constexpr int32_t ANYF = SIGV_ANY_FORM;
constexpr int32_t ANYT = SIGV_ANY_TAG;
constexpr uint16_t OPT = SIGV_F_OPTIONAL;
constexpr uint16_t SKIP = SIGV_F_SKIP;
constexpr uint16_t WHOLE = SIGV_F_WHOLE;
constexpr uint16_t AHEAD = SIGV_F_LOOKAHEAD;
constexpr uint16_t SIGNED = SIGV_F_SIGNED;
constexpr uint16_t NONE = SIGV_TAG_NONE;
constexpr uint16_t EXP = SIGV_TAG_EXPLICIT;
constexpr uint16_t IMP = SIGV_TAG_IMPLICIT;
// Raw leaves and bit strings are stored as a SigvAsnValue, a data pointer with a length, so this
// is the size of those results.
constexpr uint32_t V = sizeof(SigvAsnValue);

// Leaves.
// Leaves of any identifier are kept for what may really be of any type
// (algorithm parameters, CHOICEs with tagged alternatives); wherever a
// universal type is expected, its class, form and tag are checked.
const SigvDerTemplate kAny = LEAF(SIGV_DEC_RAW, ANYC, ANYF, ANYT, V);
// The form is still checked here: a primitive element does not match. It serves for the tagged
// fields at the end of kTstInfoFields.
const SigvDerTemplate kAnyConstructed = LEAF(SIGV_DEC_RAW, ANYC, 1, ANYT, V);
const SigvDerTemplate kOid = LEAF(SIGV_DEC_RAW, U, 0, 6, V);
const SigvDerTemplate kOctetString = LEAF(SIGV_DEC_RAW, U, 0, 4, V);
// UTCTime or GeneralizedTime: which one, and its length, the time
// conversion checks.
const SigvDerTemplate kTime = LEAF(SIGV_DEC_RAW, U, 0, ANYT, V);
// Stricter than kTime: tag 24 is GeneralizedTime, so a UTCTime, tag 23, does not match.
const SigvDerTemplate kGeneralizedTime = LEAF(SIGV_DEC_RAW, U, 0, 24, V);
// An attribute value of a name: one of the universal string types.
const SigvDerTemplate kAttrValue = LEAF(SIGV_DEC_RAW, U, 0, ANYT, V);
// Keeps the content octets of an INTEGER instead of a number. Serials, RSA moduli and signature
// integers need this, since they can be far longer than 32 bits.
const SigvDerTemplate kRawInteger = LEAF(SIGV_DEC_RAW, U, 0, 2, V);
const SigvDerTemplate kRawSequence = LEAF(SIGV_DEC_RAW, U, 1, 16, V);
const SigvDerTemplate kRawSet = LEAF(SIGV_DEC_RAW, U, 1, 17, V);
// Converted to a 32-bit number, so the target member must be an int32_t. The same holds for
// kBoolean and kEnumerated, which differ from it only in the tag.
const SigvDerTemplate kInteger = LEAF(SIGV_DEC_INTEGER, U, 0, 2, sizeof(int32_t));
const SigvDerTemplate kBoolean = LEAF(SIGV_DEC_INTEGER, U, 0, 1, sizeof(int32_t));
const SigvDerTemplate kEnumerated = LEAF(SIGV_DEC_INTEGER, U, 0, 10, sizeof(int32_t));
const SigvDerTemplate kBitString = LEAF(SIGV_DEC_BIT_STRING, U, 0, 3, V);
// Still a BIT STRING by its tag, but with a decoding kind of its own that yields one 32-bit value
// where kBitString keeps the bits as data.
const SigvDerTemplate kKeyUsage = LEAF(SIGV_DEC_KEY_USAGE, U, 0, 3, sizeof(int32_t));
const SigvDerTemplate kExtKeyUsage = LEAF(SIGV_DEC_EXT_KEY_USAGE, U, 1, 16, sizeof(uint32_t));

// Names.
const SigvTemplateField kPairFields[] = {
    {&kOid, 0, NONE, 0, OFF(SigvAttrPair, type), 0},
    {&kAttrValue, 0, NONE, 0, OFF(SigvAttrPair, value), 0},
};
const SigvDerTemplate kPair = NODE(kPairFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvAttrPair));
// A list has a single row, which describes its element; the last column is the greatest number of
// elements. The row needs no offset, as the elements begin at SIGV_LIST_ITEMS_OFFSET in the list
// record, which the assertions at the end of the file check.
const SigvTemplateField kRdnFields[] = {{&kPair, 0, NONE, 0, 0, SIGV_RDN_MAX_PAIRS}};
// Tag 17 because a relative distinguished name is a SET of type and value pairs, while the name
// around it is a SEQUENCE, tag 16.
const SigvDerTemplate kRdn = NODE(kRdnFields, SIGV_DEC_LIST, U, 1, 17, sizeof(SigvRdn));
const SigvTemplateField kNameFields[] = {{&kRdn, 0, NONE, 0, 0, SIGV_NAME_MAX_RDNS}};
const SigvDerTemplate kName = NODE(kNameFields, SIGV_DEC_LIST, U, 1, 16, sizeof(SigvName));

// Algorithm identifiers.
const SigvTemplateField kShortAlgFields[] = {
    {&kOid, 0, NONE, 0, OFF(SigvShortAlgId, algorithm), 0},
    {&kAny, 0, NONE, OPT, OFF(SigvShortAlgId, parameters), 0},
};
// The plain form of an algorithm identifier, with its parameters left undecoded. kPss is built
// from it and not from kAlg, which itself contains kPss and would make the templates circular.
const SigvDerTemplate kShortAlg = NODE(kShortAlgFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvShortAlgId));
// A nested template writes relative to the start of its own record. kMgf is placed at
// maskGenAlgorithm but also fills maskGenHash, so it needs the distance between the two.
// maskGenHash must stay behind maskGenAlgorithm in SigvPssParams, or this unsigned difference
// wraps.
constexpr uint32_t kMgfHashRel = OFF(SigvPssParams, maskGenHash) - OFF(SigvPssParams, maskGenAlgorithm);
const SigvTemplateField kMgfFields[] = {
    {&kOid, 0, NONE, 0, 0, 0},
    {&kShortAlg, 0, NONE, OPT, kMgfHashRel, 0},
};
// The size runs from maskGenAlgorithm to the end of maskGenHash, so it also takes in whatever lies
// between the two members.
const SigvDerTemplate kMgf = NODE(kMgfFields, SIGV_DEC_SEQUENCE, U, 1, 16, kMgfHashRel + sizeof(SigvShortAlgId));
// The hash and the mask generation function have no OPT and must be present. Salt length and
// trailer field may be left out; the verification code reads a stored 0 in them as 20 and 1.
const SigvTemplateField kPssFields[] = {
    {&kShortAlg, 0, EXP, 0, OFF(SigvPssParams, hashAlgorithm), 0},
    {&kMgf, 1, EXP, 0, OFF(SigvPssParams, maskGenAlgorithm), 0},
    {&kInteger, 2, EXP, OPT, OFF(SigvPssParams, saltLength), 0},
    {&kInteger, 3, EXP, OPT, OFF(SigvPssParams, trailerField), 0},
};
const SigvDerTemplate kPss = NODE(kPssFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvPssParams));
// The parameters are recorded twice. The AHEAD row keeps their whole encoding without moving on,
// then the same bytes go either to kPss or to kAny. A curve OID has tag 6, not the 16 that kPss
// asks for, so it lands in plainParams, where the curve is looked up later. kPss must stand before
// the last row, which accepts any element.
const SigvTemplateField kAlgFields[] = {
    {&kOid, 0, NONE, 0, OFF(SigvAlgorithmId, algorithm), 0},
    {&kAny, 0, NONE, OPT | WHOLE | AHEAD, OFF(SigvAlgorithmId, parameters), 0},
    {&kPss, 0, NONE, OPT, OFF(SigvAlgorithmId, pss), 0},
    {&kAny, 0, NONE, OPT, OFF(SigvAlgorithmId, plainParams), 0},
};
const SigvDerTemplate kAlg = NODE(kAlgFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvAlgorithmId));

// Public keys.
const SigvTemplateField kRsaSeqFields[] = {
    {&kRawInteger, 0, NONE, 0, OFF(SigvRsaPublicKey, modulus), 0},
    {&kRawInteger, 0, NONE, 0, OFF(SigvRsaPublicKey, exponent), 0},
};
const SigvDerTemplate kRsaSeq = NODE(kRsaSeqFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvRsaPublicKey));
const SigvTemplateField kRsaBitsFields[] = {{&kRsaSeq, 0, NONE, 0, 0, 0}};
// Pairs a sequence kind with the tag of a BIT STRING: the key of an RSA certificate is a SEQUENCE
// wrapped in a bit string, and this template decodes straight through the wrapper into
// SigvRsaPublicKey.
const SigvDerTemplate kRsaBits = NODE(kRsaBitsFields, SIGV_DEC_SEQUENCE, U, 0, 3, sizeof(SigvRsaPublicKey));
// Both key rows look for a BIT STRING and both are optional, so one of them takes the key.
// kRsaBits has to come first, because kBitString fits any bit string and would also take RSA keys.
const SigvTemplateField kSpkiFields[] = {
    {&kAlg, 0, NONE, 0, OFF(SigvPublicKeyInfo, algorithm), 0},
    {&kRsaBits, 0, NONE, OPT, OFF(SigvPublicKeyInfo, rsa), 0},
    {&kBitString, 0, NONE, OPT, OFF(SigvPublicKeyInfo, ecPoint), 0},
};
const SigvDerTemplate kSpki = NODE(kSpkiFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvPublicKeyInfo));

// Certificates.
const SigvTemplateField kValidityFields[] = {
    {&kTime, 0, NONE, 0, OFF(SigvValidity, notBefore), 0},
    {&kTime, 0, NONE, 0, OFF(SigvValidity, notAfter), 0},
};
const SigvDerTemplate kValidity = NODE(kValidityFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvValidity));
// The second integer may be present but is not stored. Rows with SKIP have no member in the
// record, so the 0 in their offset column is only a filler.
const SigvTemplateField kBasicConstraintsFields[] = {
    {&kBoolean, 0, NONE, SIGV_F_DEFAULT, OFF(SigvBasicConstraints, ca), 0},
    {&kRawInteger, 0, NONE, OPT | SKIP, 0, 0},
};
const SigvDerTemplate kBasicConstraints =
    NODE(kBasicConstraintsFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvBasicConstraints));
// In a set keyed by OID the second column is the ID of the extension and not a tag number, so the
// order of the rows does not have to follow the input. kBasicConstraints writes a
// SigvBasicConstraints at the offset of ca, so the layout of SigvCertExtensions from ca onwards
// must agree with that struct.
const SigvTemplateField kCertExtFields[] = {
    {&kBasicConstraints, AOID_CE_BASICCONSTRAINTS, NONE, 0, OFF(SigvCertExtensions, ca), 0},
    {&kKeyUsage, AOID_CE_KEYUSAGE, NONE, 0, OFF(SigvCertExtensions, keyUsage), 0},
    {&kExtKeyUsage, AOID_CE_EXTKEYUSAGE, NONE, 0, OFF(SigvCertExtensions, extKeyUsage), 0},
};
const SigvDerTemplate kCertExt = NODE(kCertExtFields, SIGV_DEC_OID_SET, U, 1, 16, sizeof(SigvCertExtensions));
// The rows follow the order of the encoding and cannot be rearranged. The version is required but
// not kept. The serial has the SIGNED flag here, in kEntryFields and in kSidFields alike; keep the
// three the same, since serials of signers are looked up among those of certificates. The
// signature algorithm is kept WHOLE, with its header, because DecodeCounted compares it with
// sigAlgRaw, which is kept the same way.
const SigvTemplateField kTbsCertFields[] = {
    {&kInteger, 0, EXP, SKIP, 0, 0},
    {&kRawInteger, 0, NONE, SIGNED, OFF(SigvTbsCert, serial), 0},
    {&kRawSequence, 0, NONE, WHOLE, OFF(SigvTbsCert, signature), 0},
    {&kName, 0, NONE, 0, OFF(SigvTbsCert, issuer), 0},
    {&kValidity, 0, NONE, 0, OFF(SigvTbsCert, validity), 0},
    {&kName, 0, NONE, 0, OFF(SigvTbsCert, subject), 0},
    {&kSpki, 0, NONE, 0, OFF(SigvTbsCert, spki), 0},
    {&kBitString, 1, IMP, OPT | SKIP, 0, 0},
    {&kBitString, 2, IMP, OPT | SKIP, 0, 0},
    {&kCertExt, 3, EXP, OPT, OFF(SigvTbsCert, ext), 0},
};
const SigvDerTemplate kTbsCert = NODE(kTbsCertFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvTbsCert));
// The signed part and the algorithm each have two rows. The AHEAD row keeps the exact encoding,
// tag and length included, and the next row decodes the same bytes. tbsRaw is what the signature
// covers, so it must be the original bytes and not something rebuilt from the decoded members.
const SigvTemplateField kCertFields[] = {
    {&kRawSequence, 0, NONE, WHOLE | AHEAD, OFF(SigvCert, tbsRaw), 0},
    {&kTbsCert, 0, NONE, 0, OFF(SigvCert, tbs), 0},
    {&kRawSequence, 0, NONE, WHOLE | AHEAD, OFF(SigvCert, sigAlgRaw), 0},
    {&kAlg, 0, NONE, 0, OFF(SigvCert, sigAlg), 0},
    {&kBitString, 0, NONE, 0, OFF(SigvCert, sigValue), 0},
};
const SigvDerTemplate kCert = NODE(kCertFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvCert));

// CRLs.
const SigvTemplateField kEntryExtFields[] = {{&kEnumerated, AOID_CE_CRLREASONS, NONE, 0, 0, 0}};
const SigvDerTemplate kEntryExt = NODE(kEntryExtFields, SIGV_DEC_OID_SET, U, 1, 16, sizeof(int32_t));
const SigvTemplateField kEntryFields[] = {
    {&kRawInteger, 0, NONE, SIGNED, OFF(SigvCrlEntry, serial), 0},
    {&kTime, 0, NONE, 0, OFF(SigvCrlEntry, revocationDate), 0},
    {&kEntryExt, 0, NONE, OPT, OFF(SigvCrlEntry, reasonCode), 0},
};
const SigvDerTemplate kEntry = NODE(kEntryFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvCrlEntry));
// A CRL with more entries than SIGV_CRL_MAX_REVOKED goes beyond what this list admits, and the
// items array of SigvRevokedList has to hold that many.
const SigvTemplateField kRevokedFields[] = {{&kEntry, 0, NONE, 0, 0, SIGV_CRL_MAX_REVOKED}};
const SigvDerTemplate kRevoked = NODE(kRevokedFields, SIGV_DEC_LIST, U, 1, 16, sizeof(SigvRevokedList));
// With IMP the context tag replaces the universal one. The bytes 81 01 FF are thus a true BOOLEAN
// under tag 1 and set onlyContainsUserCerts, while 82 01 FF would set onlyContainsCACerts. The
// first row uses kAny because a distribution point is a choice between tagged forms.
const SigvTemplateField kIdpFields[] = {
    {&kAny, 0, IMP, OPT, OFF(SigvIssuingDistPoint, distributionPoint), 0},
    {&kBoolean, 1, IMP, OPT, OFF(SigvIssuingDistPoint, onlyContainsUserCerts), 0},
    {&kBoolean, 2, IMP, OPT, OFF(SigvIssuingDistPoint, onlyContainsCACerts), 0},
    {&kBitString, 3, IMP, OPT, OFF(SigvIssuingDistPoint, onlySomeReasons), 0},
    {&kBoolean, 4, IMP, OPT, OFF(SigvIssuingDistPoint, indirectCrl), 0},
    {&kBoolean, 5, IMP, OPT, OFF(SigvIssuingDistPoint, onlyContainsAttributeCerts), 0},
};
const SigvDerTemplate kIdp = NODE(kIdpFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvIssuingDistPoint));
const SigvTemplateField kCrlExtFields[] = {
    {&kIdp, AOID_CE_ISSUINGDISTRIBUTIONPOINT, NONE, 0, OFF(SigvCrlExtensions, idp), 0},
    {&kInteger, AOID_CE_CRLNUMBER, NONE, 0, OFF(SigvCrlExtensions, crlNumber), 0},
};
const SigvDerTemplate kCrlExt = NODE(kCrlExtFields, SIGV_DEC_OID_SET, U, 1, 16, sizeof(SigvCrlExtensions));
// version and nextUpdate have no OPT, so a CRL must carry both to match. The revoked list is
// optional, since a CRL that revokes nothing leaves it out.
const SigvTemplateField kTbsCrlFields[] = {
    {&kInteger, 0, NONE, 0, OFF(SigvTbsCrl, version), 0},
    {&kRawSequence, 0, NONE, WHOLE, OFF(SigvTbsCrl, signature), 0},
    {&kName, 0, NONE, 0, OFF(SigvTbsCrl, issuer), 0},
    {&kTime, 0, NONE, 0, OFF(SigvTbsCrl, thisUpdate), 0},
    {&kTime, 0, NONE, 0, OFF(SigvTbsCrl, nextUpdate), 0},
    {&kRevoked, 0, NONE, OPT, OFF(SigvTbsCrl, revoked), 0},
    {&kCrlExt, 0, EXP, OPT, OFF(SigvTbsCrl, ext), 0},
};
const SigvDerTemplate kTbsCrl = NODE(kTbsCrlFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvTbsCrl));
// Built like kCertFields: raw bytes first, then the decoded form of the same element.
// DecodeCounted relies on the member names tbs, sigAlgRaw, der, derLen and refCount being the same
// in SigvCrl and SigvCert.
const SigvTemplateField kCrlFields[] = {
    {&kRawSequence, 0, NONE, WHOLE | AHEAD, OFF(SigvCrl, tbsRaw), 0},
    {&kTbsCrl, 0, NONE, 0, OFF(SigvCrl, tbs), 0},
    {&kRawSequence, 0, NONE, WHOLE | AHEAD, OFF(SigvCrl, sigAlgRaw), 0},
    {&kAlg, 0, NONE, 0, OFF(SigvCrl, sigAlg), 0},
    {&kBitString, 0, NONE, 0, OFF(SigvCrl, sigValue), 0},
};
const SigvDerTemplate kCrl = NODE(kCrlFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvCrl));

// CMS SignedData.
const SigvTemplateField kSignedAttrFields[] = {
    {&kOid, AODI_PKCS9_AT_CONTENTTYPE, NONE, 0, OFF(SigvSignedAttrs, contentType), 0},
    {&kOctetString, AOID_PKCS9_AT_MESSAGEDIGEST, NONE, 0, OFF(SigvSignedAttrs, messageDigest), 0},
};
const SigvDerTemplate kSignedAttrs = NODE(kSignedAttrFields, SIGV_DEC_OID_SET, U, 1, 17, sizeof(SigvSignedAttrs));
// The token is kept WHOLE, so that it remains a complete encoding which can be decoded by itself
// as another SignedData.
const SigvTemplateField kUnsignedAttrFields[] = {
    {&kRawSequence, AOID_PKCS9_AT_TIMESTAMP_TOKEN, NONE, WHOLE, OFF(SigvUnsignedAttrs, timestampToken), 0},
};
const SigvDerTemplate kUnsignedAttrs = NODE(kUnsignedAttrFields, SIGV_DEC_OID_SET, U, 1, 17, sizeof(SigvUnsignedAttrs));
// Only the issuer and serial form of a signer identifier fits. The other form in CMS, a key
// identifier under tag 0, is not a SEQUENCE and does not match.
const SigvTemplateField kSidFields[] = {
    {&kName, 0, NONE, 0, OFF(SigvSignerId, issuer), 0},
    {&kRawInteger, 0, NONE, SIGNED, OFF(SigvSignerId, serial), 0},
};
const SigvDerTemplate kSid = NODE(kSidFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvSignerId));
// signedAttrsRaw keeps the attributes as encoded, and the next row decodes them. In the message
// they start with the context tag A0, whereas CMS computes the signature over them with the SET
// tag 31, so the first byte matters to whoever hashes signedAttrsRaw.
const SigvTemplateField kSignerFields[] = {
    {&kInteger, 0, NONE, 0, OFF(SigvSignerInfo, version), 0},
    {&kSid, 0, NONE, 0, OFF(SigvSignerInfo, sid), 0},
    {&kShortAlg, 0, NONE, 0, OFF(SigvSignerInfo, digestAlgorithm), 0},
    {&kRawSet, 0, IMP, OPT | WHOLE | AHEAD, OFF(SigvSignerInfo, signedAttrsRaw), 0},
    {&kSignedAttrs, 0, IMP, OPT, OFF(SigvSignerInfo, signedAttrs), 0},
    {&kAlg, 0, NONE, 0, OFF(SigvSignerInfo, signatureAlgorithm), 0},
    {&kOctetString, 0, NONE, 0, OFF(SigvSignerInfo, signature), 0},
    {&kUnsignedAttrs, 1, IMP, OPT, OFF(SigvSignerInfo, unsignedAttrs), 0},
};
const SigvDerTemplate kSigner = NODE(kSignerFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvSignerInfo));
// The limit of 1 admits a single signer, and code that reads items[0] of the signer list depends
// on it. The digest list below has the same limit.
const SigvTemplateField kSignerListFields[] = {{&kSigner, 0, NONE, 0, 0, 1}};
const SigvDerTemplate kSignerList = NODE(kSignerListFields, SIGV_DEC_LIST, U, 1, 17, sizeof(SigvSignerInfoList));
const SigvTemplateField kDigestListFields[] = {{&kShortAlg, 0, NONE, 0, 0, 1}};
const SigvDerTemplate kDigestList = NODE(kDigestListFields, SIGV_DEC_LIST, U, 1, 17, sizeof(SigvDigestAlgList));
// Elements of any type are kept as whole encodings and not decoded at this stage. The template
// serves both certificates and CRLs, so SIGV_CMS_MAX_CERTS bounds either list.
const SigvTemplateField kRawListFields[] = {{&kAny, 0, NONE, WHOLE, 0, SIGV_CMS_MAX_CERTS}};
const SigvDerTemplate kRawList = NODE(kRawListFields, SIGV_DEC_LIST, U, 1, 17, sizeof(SigvRawList));
// eContent is optional because CMS allows the signed content to be kept outside the message.
const SigvTemplateField kEncapFields[] = {
    {&kOid, 0, NONE, 0, OFF(SigvEncapContent, eContentType), 0},
    {&kOctetString, 0, EXP, OPT | WHOLE, OFF(SigvEncapContent, eContent), 0},
};
const SigvDerTemplate kEncap = NODE(kEncapFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvEncapContent));
// The two kRawList rows differ only in their context tag, 0 for certificates and 1 for CRLs, which
// stands in place of the SET tag in kRawList. That tag is the one thing that tells the lists apart
// when one is absent.
const SigvTemplateField kBodyFields[] = {
    {&kInteger, 0, NONE, OPT, OFF(SigvSignedDataBody, version), 0},
    {&kDigestList, 0, NONE, 0, OFF(SigvSignedDataBody, digestAlgorithms), 0},
    {&kEncap, 0, NONE, 0, OFF(SigvSignedDataBody, encap), 0},
    {&kRawList, 0, IMP, OPT, OFF(SigvSignedDataBody, certificates), 0},
    {&kRawList, 1, IMP, OPT, OFF(SigvSignedDataBody, crls), 0},
    {&kSignerList, 0, NONE, 0, OFF(SigvSignedDataBody, signerInfos), 0},
};
const SigvDerTemplate kBody = NODE(kBodyFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvSignedDataBody));
const SigvTemplateField kContentInfoFields[] = {
    {&kOid, 0, NONE, 0, OFF(SigvSignedData, contentType), 0},
    {&kBody, 0, EXP, 0, OFF(SigvSignedData, content), 0},
};
// The size is that of the whole SigvSignedData, which also has the lists certs and crls. No row
// fills those two; SigvFreeSignedData releases them.
const SigvDerTemplate kContentInfo = NODE(kContentInfoFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvSignedData));

// TSTInfo; messageImprint is laid out at the start of SigvTstInfo.
const SigvTemplateField kImprintFields[] = {
    {&kShortAlg, 0, NONE, 0, OFF(SigvTstInfo, hashAlgorithm), 0},
    {&kOctetString, 0, NONE, 0, OFF(SigvTstInfo, hashedMessage), 0},
};
// The imprint has no struct of its own. Its rows use offsets in SigvTstInfo and its size ends
// where genTime begins, so both imprint members must stay in front of genTime.
const SigvDerTemplate kImprint = NODE(kImprintFields, SIGV_DEC_SEQUENCE, U, 1, 16, OFF(SigvTstInfo, genTime));
// Only the imprint and the time are stored; the rest is matched so that the position in the
// sequence stays right. The five optional rows at the end have different tags (16, 1, 2, then
// context 0 and 1), so any of them can be absent without another being mistaken for it.
const SigvTemplateField kTstInfoFields[] = {
    {&kInteger, 0, NONE, SKIP, 0, 0},
    {&kOid, 0, NONE, SKIP, 0, 0},
    {&kImprint, 0, NONE, 0, 0, 0},
    {&kRawInteger, 0, NONE, SKIP, 0, 0},
    {&kGeneralizedTime, 0, NONE, 0, OFF(SigvTstInfo, genTime), 0},
    {&kRawSequence, 0, NONE, OPT | SKIP, 0, 0},
    {&kBoolean, 0, NONE, OPT | SKIP, 0, 0},
    {&kRawInteger, 0, NONE, OPT | SKIP, 0, 0},
    {&kAnyConstructed, 0, IMP, OPT | SKIP, 0, 0},
    {&kAnyConstructed, 1, IMP, OPT | SKIP, 0, 0},
};
const SigvDerTemplate kTstInfo = NODE(kTstInfoFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvTstInfo));

// ECDSA and SM2 signature values.
const SigvTemplateField kEcSigFields[] = {
    {&kRawInteger, 0, NONE, OPT, OFF(SigvEcSignature, r), 0},
    {&kRawInteger, 0, NONE, OPT, OFF(SigvEcSignature, s), 0},
};
const SigvDerTemplate kEcSig = NODE(kEcSigFields, SIGV_DEC_SEQUENCE, U, 1, 16, sizeof(SigvEcSignature));

// Certificates and CRLs: decoded in place, with one reference for the caller.
template <typename T>
SigvStatus DecodeCounted(const uint8_t *buf, uint32_t len, const SigvDerTemplate *tmpl, const char *name, T **out,
                         uint32_t *consumed)
{
    // Nothing is written to out or consumed unless the whole call succeeds, so on an error the
    // caller has no record to free.
    if (buf == nullptr || len == 0 || out == nullptr || consumed == nullptr) {
        return SIGV_ERR_PARAM;
    }
    void *rec = nullptr;
    uint32_t used = 0;
    SigvStatus st = SigvAsnDecode(buf, len, tmpl, 0, &rec, &used);
    if (st != SIGV_OK) {
        return st;
    }
    T *t = static_cast<T *>(rec);
    // The algorithm the signature claims outside the signed part must be the
    // one named inside it, encoded the same. Said here, so that the line is
    // the same wherever the record comes from (a CRL file, a signature).
    if (SigvCompareAsnValue(&t->tbs.signature, &t->sigAlgRaw) != 0) {
        SIGV_LOGE(name, SIGV_ERR_ALGORITHM_MISMATCH, "Signature algorithm differs from the one in the signed part.");
        // Freed directly, since no reference has been counted yet.
        SigvFree(t);
        return SIGV_ERR_ALGORITHM_MISMATCH;
    }
    // The record points into the caller's buffer and does not copy it, so buf must live as long as
    // the record. derLen is the number of bytes decoded and not len, so der covers this record
    // alone even where the buffer goes on.
    t->der = buf;
    t->derLen = used;
    t->refCount = 1;
    *out = t;
    *consumed = used;
    return SIGV_OK;
}

// Drops one reference; the last one frees the record.
template <typename T> void Release(T *t)
{
    if (t == nullptr) {
        return;
    }
    // With a count of 2 the first call leaves the record at 1 and the second frees it. Only the
    // record goes; the buffer that der points to still belongs to the caller.
    if (t->refCount <= 1) {
        SigvFree(t);
        return;
    }
    t->refCount--;
}

} // namespace

extern "C" {

// The templates are constants with static storage, so the pointers from this and the following
// functions stay valid for the whole run and must not be freed.
const SigvDerTemplate *SigvGetTemplateBasicConstraints(void)
{
    return &kBasicConstraints;
}
const SigvDerTemplate *SigvGetTemplateCert(void)
{
    return &kCert;
}
const SigvDerTemplate *SigvGetTemplateSignedData(void)
{
    return &kContentInfo;
}
const SigvDerTemplate *SigvGetTemplateCrl(void)
{
    return &kCrl;
}
const SigvDerTemplate *SigvGetTemplateIssuingDistPoint(void)
{
    return &kIdp;
}
const SigvDerTemplate *SigvGetTemplateTstInfo(void)
{
    return &kTstInfo;
}
const SigvDerTemplate *SigvGetTemplateOctetString(void)
{
    return &kOctetString;
}
const SigvDerTemplate *SigvGetTemplateEnumerated(void)
{
    return &kEnumerated;
}
const SigvDerTemplate *SigvGetTemplateBitString(void)
{
    return &kBitString;
}
const SigvDerTemplate *SigvGetTemplateEcSignature(void)
{
    return &kEcSig;
}

// The name passed on appears in the log if the two signature algorithms differ. The caller owns
// one reference and gives it back with SigvFreeCert.
SigvStatus SigvDecodeCert(const uint8_t *buf, uint32_t len, SigvCert **out, uint32_t *consumed)
{
    return DecodeCounted(buf, len, &kCert, "SigvDecodeCert", out, consumed);
}

void SigvFreeCert(SigvCert *cert)
{
    Release(cert);
}

SigvStatus SigvDecodeCrlDer(const uint8_t *buf, uint32_t len, SigvCrl **out, uint32_t *consumed)
{
    return DecodeCounted(buf, len, &kCrl, "SigvDecodeCrlDer", out, consumed);
}

void SigvFreeCrl(SigvCrl *crl)
{
    Release(crl);
}

void SigvFreeSignedData(SigvSignedData *sd)
{
    if (sd == nullptr) {
        return;
    }
    // The lists lie inside the record, so they must be cleared before it is freed. Each element
    // loses one reference only, so a certificate that someone else still holds survives.
    sigv::ReleaseCertsAndCrls(&sd->certs, &sd->crls);
    SigvFree(sd);
}

} // extern "C"

// Takes a void pointer so that SigvListClear can call it for each element; ReleaseCrl does the
// same for CRLs.
void sigv::ReleaseCert(void *cert)
{
    SigvFreeCert(static_cast<SigvCert *>(cert));
}

void sigv::ReleaseCrl(void *crl)
{
    SigvFreeCrl(static_cast<SigvCrl *>(crl));
}

void sigv::ReleaseCertsAndCrls(SigvList *certs, SigvList *crls)
{
    SigvListClear(certs, ReleaseCert);
    SigvListClear(crls, ReleaseCrl);
}

// Lists in records start at a fixed offset after their count.
static_assert(offsetof(SigvRdn, items) == SIGV_LIST_ITEMS_OFFSET, "list layout");
static_assert(offsetof(SigvName, items) == SIGV_LIST_ITEMS_OFFSET, "list layout");
static_assert(offsetof(SigvRevokedList, items) == SIGV_LIST_ITEMS_OFFSET, "list layout");
static_assert(offsetof(SigvRawList, items) == SIGV_LIST_ITEMS_OFFSET, "list layout");
static_assert(offsetof(SigvDigestAlgList, items) == SIGV_LIST_ITEMS_OFFSET, "list layout");
static_assert(offsetof(SigvSignerInfoList, items) == SIGV_LIST_ITEMS_OFFSET, "list layout");
// kTstInfoFields places kImprint at offset 0, yet the rows of kImprint use offsets from the start
// of SigvTstInfo. The two agree only while hashAlgorithm is the first member.
static_assert(offsetof(SigvTstInfo, hashAlgorithm) == 0, "imprint layout");
