#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include "scan_source.h"

#define SEC_BLOCK 1024
#define SEC_BUF_NARROW (SEC_BLOCK + 4)
#define SEC_BUF_WIDE (SEC_BLOCK + 6)

/* Reads the next block.  Returns 1 when bytes are held, 0 at end of input,
 * -1 when the file cannot tell its position and is to be read by characters. */
static int fill(SecScanSource *s, int wide)
{
    size_t keep = 0;
    if (!(s->kind & SEC_SRC_FILLED)) {
        long at = ftell(s->file);
        if (at < 0) {
            s->kind = SEC_SRC_CHARS;
            return -1;
        }
        s->buf = malloc(wide ? SEC_BUF_WIDE : SEC_BUF_NARROW);
        if (s->buf == NULL)
            return 0;
        s->origin = at;
        s->kind |= SEC_SRC_FILLED;
        if (at == 0) {
            /* A byte-order mark at the start of the file is dropped. */
            size_t probe = wide ? 2 : 3;
            size_t n = fread(s->buf, 1, probe, s->file);
            const unsigned char *b = (const unsigned char *)s->buf;
            int mark = n == probe && (wide ? (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)
                                           : b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
            if (mark)
                s->bom = probe;
            else
                keep = n;
        }
    } else if (wide) {
        /* The start of a character cut by the block end moves to the front. */
        keep = s->held - s->pos;
        memmove(s->buf, s->buf + s->pos, keep);
    }
    size_t n = fread(s->buf + keep, 1, SEC_BLOCK, s->file);
    s->atEof = n == 0;
    s->pos = 0;
    s->held = keep + n;
    s->buf[s->held] = '\0';
    return s->held > 0;
}

int SecReadChar(SecScanSource *s)
{
    if (s->kind & SEC_SRC_STRING) {
        if (s->left == 0)
            return SEC_EOF;
        --s->left;
        return (unsigned char)*s->cur++;
    }
    if (s->kind & SEC_SRC_FILE) {
        if (s->pos >= s->held) {
            int r = fill(s, 0);
            if (r == 0)
                return SEC_EOF;
            if (r < 0)
                return fgetc(s->file);
        }
        ++s->consumed;
        return (unsigned char)s->buf[s->pos++];
    }
    return fgetc(s->file);
}

/* The buffered wide source decodes the file's multibyte text in the current
 * locale, as fgetwc does for a file that is read by characters, so a file
 * gives the same characters whether or not it can be read ahead. */
int SecReadCharW(SecScanSource *s)
{
    if (s->kind & SEC_SRC_STRING) {
        wchar_t wc;
        if (s->left < sizeof wc)
            return SEC_EOF;
        memcpy(&wc, s->cur, sizeof wc);
        s->cur += sizeof wc;
        s->left -= sizeof wc;
        return (int)wc;
    }
    if (s->kind & SEC_SRC_FILE) {
        for (;;) {
            if (s->pos < s->held) {
                mbstate_t st;
                wchar_t wc;
                memset(&st, 0, sizeof st);
                size_t k = mbrtowc(&wc, s->buf + s->pos, s->held - s->pos, &st);
                if (k == (size_t)-2 && !s->atEof) {
                    if (fill(s, 1) > 0)
                        continue;
                    return SEC_EOF;
                }
                if (k == (size_t)-1 || k == (size_t)-2)
                    return SEC_EOF; /* invalid or cut sequence: fgetwc fails there too */
                if (k == 0)
                    k = 1;
                s->pos += k;
                s->consumed += k;
                s->lastLen = k;
                return (int)wc;
            }
            int r = fill(s, 1);
            if (r == 0)
                return SEC_EOF;
            if (r < 0)
                break;
        }
    }
    wint_t c = fgetwc(s->file);
    return c == WEOF ? SEC_EOF : (int)c;
}

void SecUnreadChar(SecScanSource *s, int ch)
{
    if (s->kind & SEC_SRC_STRING) {
        --s->cur;
        ++s->left;
    } else if (s->kind & SEC_SRC_FILE) {
        if (s->pos > 0)
            --s->pos;
        if (s->consumed > 0)
            --s->consumed;
    } else {
        ungetc(ch, s->file);
    }
}

void SecUnreadCharW(SecScanSource *s, int ch)
{
    if (s->kind & SEC_SRC_STRING) {
        s->cur -= sizeof(wchar_t);
        s->left += sizeof(wchar_t);
    } else if (s->kind & SEC_SRC_FILE) {
        size_t n = s->lastLen;
        s->pos -= n < s->pos ? n : s->pos;
        s->consumed -= n < s->consumed ? n : s->consumed;
    } else {
        ungetwc((wint_t)ch, s->file);
    }
}

void SecReleaseSource(SecScanSource *s)
{
    if (!(s->kind & SEC_SRC_FILE) || s->buf == NULL)
        return;
    if (!(s->pos >= s->held && feof(s->file))) {
        if (fseek(s->file, s->origin, SEEK_SET) == 0)
            (void)fseek(s->file, (long)(s->bom + s->consumed), SEEK_CUR);
    }
    free(s->buf);
    s->buf = NULL;
}
