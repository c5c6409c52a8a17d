/*
 * OID table, algorithm id mappings, ASN.1 times and distinguished names.
 * OIDs are never compared as text: decoding maps each OID to a small id
 * (sigv/sigv_oid_ids.h).
 */
#ifndef SIGV_OID_H
#define SIGV_OID_H

#include "sigv/sigv_oid_ids.h"
#include "sigv_der.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SigvOidEntry {
    uint32_t id;
    SigvAsnValue oid;
    const char *name;
} SigvOidEntry;

typedef struct SigvCalendarTime {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} SigvCalendarTime;

struct SigvName;

/* The 46-row table. */
const SigvOidEntry *SigvGetOidTable(void);
uint32_t SigvGetOidTableCount(void);
/* OID value of the first row with that id, or NULL. */
const SigvAsnValue *SigvGetOidById(uint32_t id);
/* Id of the first row with the same OID octets; 0 for no match or NULL. */
uint32_t SigvGetOidId(const SigvAsnValue *oid);
/* -1 for NULL or different lengths, 0 for the same record, same pointer or
 * equal octets; else the memcmp result. Class and tag are not compared. */
int SigvCompareAsnValue(const SigvAsnValue *a, const SigvAsnValue *b);
/* Digest id (43..46) of a digest or signature algorithm OID, else 0. */
uint32_t SigvGetHashIdOfAlgo(const SigvAsnValue *oid);
/* Signature family (53, 62, 400, 500) of an algorithm id, else 0. */
uint32_t SigvGetSigFamily(uint32_t id);
uint32_t SigvGetSigFamilyOfOid(const SigvAsnValue *oid);

/* UTCTime (13 octets) or GeneralizedTime (15 octets) to calendar fields;
 * 0x88000301 for anything else, 0x88100001 for NULL. */
SigvStatus SigvConvertFromTime(const SigvAsnValue *time, SigvCalendarTime *out);
/* Seconds since 1970-01-01 00:00:00 UTC (proleptic Gregorian); 0 for NULL. */
int64_t SigvCalendarToSeconds(const SigvCalendarTime *cal);
SigvStatus SigvTimeToSeconds(const SigvAsnValue *time, int64_t *out);

/* 0 when the names have the same RDN count and every RDN's first pair is
 * equal, -1 otherwise, 0x88100001 for NULL. */
SigvStatus SigvCompareName(const struct SigvName *a, const struct SigvName *b);
/* Readable "CN=...,O=...,C=..." text in a new 256-byte buffer (freed with
 * SigvFree); 0x88200008 for an attribute type outside the table, -1 for NULL. */
SigvStatus SigvGetReadableName(const struct SigvName *name, char **outText, uint32_t *outLen);
/* As SigvGetReadableName, but the copy is exactly as long as the text plus
 * its terminator; *outSize includes the terminator. */
SigvStatus InternalGetReadableName(const struct SigvName *name, char **outText, uint32_t *outSize);
/* Writes prefix and value into the 128-byte part buffer, cutting long values. */
SigvStatus InternalGetMaxAttrLen(char *part, uint32_t partSize, const SigvAsnValue *value, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
