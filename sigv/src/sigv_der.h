/*
 * DER elements and the table-driven decoding engine.
 *
 * Elements are read through the cursor of sigv_reader.h: an element's content
 * is handed to the decoder of its field as a reader of its own, and a decoder
 * that fails leaves its caller's reader where the element began.
 *
 * A static SigvDerTemplate describes one ASN.1 type: its expected identifier,
 * its fields and where each field lands in a flat output record. Decoding never
 * copies content: every SigvAsnValue points into the caller's buffer, which must
 * outlive the decoded record.
 */
#ifndef SIGV_DER_H
#define SIGV_DER_H

#include "sigv_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ASN.1 classes. */
#define SIGV_CLASS_UNIVERSAL 0
#define SIGV_CLASS_APPLICATION 1
#define SIGV_CLASS_CONTEXT 2
#define SIGV_CLASS_PRIVATE 3

/* One decoded value. `data` points at the content octets, or at the element's
 * identifier octet when the value covers the whole element; NULL when len is 0. */
typedef struct SigvAsnValue {
    uint32_t len;
    uint8_t cls;
    uint8_t constructed;
    uint32_t tag;
    const uint8_t *data;
} SigvAsnValue;

/* Decoder kinds. */
enum {
    SIGV_DEC_NONE = 0,
    SIGV_DEC_RAW,
    SIGV_DEC_SEQUENCE,
    SIGV_DEC_BIT_STRING,
    SIGV_DEC_BITS_TO_INT,
    SIGV_DEC_INTEGER,
    SIGV_DEC_LIST,
    SIGV_DEC_EXT_KEY_USAGE,
    SIGV_DEC_OID_SET,
    /* Key usage: like bits-to-integer, but the first octet of the bit string is
     * always the low octet of the result (the second, if any, the next one). */
    SIGV_DEC_KEY_USAGE,
};

/* Wildcards of SigvDerTemplate. */
#define SIGV_ANY_CLASS (-2)
#define SIGV_ANY_FORM (-2)
#define SIGV_ANY_TAG 100

/* Tagging modes. */
#define SIGV_TAG_NONE 0
#define SIGV_TAG_EXPLICIT 1
#define SIGV_TAG_IMPLICIT 2

/* Field flags. */
#define SIGV_F_OPTIONAL 0x01u
#define SIGV_F_LOOKAHEAD 0x02u
#define SIGV_F_WHOLE 0x04u
#define SIGV_F_DEFAULT 0x10u
#define SIGV_F_SKIP 0x20u
/* A serial number: an INTEGER kept with its leading zero octet, so that
 * values of different sign never compare equal, and refused (0x88300601)
 * unless minimally encoded, so that equal values have equal octets. */
#define SIGV_F_SIGNED 0x40u

/* Lists inside output records: a 32-bit count, then the items from this offset. */
#define SIGV_LIST_ITEMS_OFFSET 8u

struct SigvDerTemplate;

typedef struct SigvTemplateField {
    const struct SigvDerTemplate *sub;
    uint32_t tag;      /* tag number of a tagged field; OID id in an OID-defined set */
    uint16_t mode;     /* SIGV_TAG_* */
    uint16_t flags;    /* SIGV_F_* */
    uint32_t offset;   /* offset in the output record */
    uint32_t maxItems; /* list fields only */
} SigvTemplateField;

typedef struct SigvDerTemplate {
    const SigvTemplateField *fields;
    int32_t kind;        /* SIGV_DEC_* */
    int32_t cls;         /* expected class, or SIGV_ANY_CLASS */
    int32_t constructed; /* expected form, or SIGV_ANY_FORM */
    int32_t tag;         /* expected tag number, or SIGV_ANY_TAG */
    uint32_t fieldCount;
    uint32_t recordSize;
} SigvDerTemplate;

/* One extension or attribute as the OID-defined set decoder reads it: an
 * extension is SEQUENCE { OID, BOOLEAN DEFAULT FALSE, OCTET STRING }, an
 * attribute SEQUENCE { OID, SET } (critical stays 0); value is the content
 * of the OCTET STRING or of the SET. */
typedef struct SigvExtensionItem {
    SigvAsnValue oid;
    int32_t critical;
    SigvAsnValue value;
} SigvExtensionItem;

/* The item template of the extensions (OID-defined SEQUENCEs), and the
 * extended-key-usage list: uncalled, kept as part of the accessor family
 * (sigv_x509.h). */
const SigvDerTemplate *SigvGetTemplateExtensionItem(void);
const SigvDerTemplate *SigvGetTemplateExtKeyUsage(void);

/* The element readers below move the reader past what they read on success
 * only. */
/* One identifier octet; 0x88300001 for the high-tag-number form. */
SigvStatus InternalDecodeTag(SigvReader *r, uint8_t *cls, uint8_t *constructed, uint32_t *tag);
/* Definite length of at most 4 octets that fits in what remains, else 0x88300101. */
SigvStatus InternalDecLen(SigvReader *r, uint32_t *len);
/* Reads the identifier, compares it with (context, constructed, field tag) for an
 * IMPLICIT field or (universal, constructed, tag) otherwise (0x88300001 on a
 * difference), then reads the length. */
SigvStatus InternalDecodeHeader(SigvReader *r, const SigvTemplateField *field, uint8_t constructed, uint32_t tag,
                                uint32_t *len, uint8_t *identifier);

/* Decodes one element of the template from the start of buf into a new zeroed
 * record of the template's size (*out, freed with SigvFree unless the record's
 * own free operation says otherwise) and reports the octets it took. Trailing
 * octets are not examined. 0x88100001 for NULL/zero arguments, 0x88300000 for
 * a template without decoder, else the decoders' statuses. */
SigvStatus SigvAsnDecode(const uint8_t *buf, uint32_t len, const SigvDerTemplate *tmpl, uint32_t flags, void **out,
                         uint32_t *consumed);

/* Decodes a BIT STRING (1 or 2 content octets after the padding count) into
 * an integer: one octet gives it, two give first*256+second; 0x88300501 else. */
SigvStatus SigvBitsToInt(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field);

#ifdef __cplusplus
}
#endif

#endif
