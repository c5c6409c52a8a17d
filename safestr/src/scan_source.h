/* Input sources of the scan engines: a string, a file read through a
 * read-ahead buffer, or a file read character by character. */
#ifndef SAFESTR_SCAN_SOURCE_H
#define SAFESTR_SCAN_SOURCE_H

#include <stdio.h>
#include "internal.h"

enum {
    SEC_SRC_STRING = 1,
    SEC_SRC_FILE = 2,  /* read ahead in blocks, put back at the end */
    SEC_SRC_CHARS = 4, /* fgetc/ungetc */
    SEC_SRC_FILLED = 8 /* the read buffer exists and origin is known */
};

#define SEC_EOF (-1)

struct SecScanSource {
    int kind;
    const char *cur; /* string: next byte */
    size_t left;     /* string: bytes left (4 per wide character) */
    FILE *file;
    char *buf;       /* read-ahead buffer, allocated on first read */
    size_t pos;      /* next byte in buf */
    size_t held;     /* bytes held in buf */
    size_t consumed; /* bytes of the file consumed during the call */
    long origin;     /* file position at the first read */
    size_t bom;      /* length of a dropped byte-order mark */
    size_t lastLen;  /* bytes of the last wide character decoded */
    int atEof;       /* the last block read returned nothing */
};

SEC_HIDDEN int SecReadChar(SecScanSource *src);
SEC_HIDDEN int SecReadCharW(SecScanSource *src);
SEC_HIDDEN void SecUnreadChar(SecScanSource *src, int ch);
SEC_HIDDEN void SecUnreadCharW(SecScanSource *src, int ch);
/* Ends a call: a buffered file is put back just after the last consumed
 * character and its buffer freed. */
SEC_HIDDEN void SecReleaseSource(SecScanSource *src);

#endif
