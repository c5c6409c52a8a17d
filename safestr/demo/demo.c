/* A short tour of the bounds-checked string library. */
#include <stdio.h>
#include <string.h>
#include "safestr.h"

int main(void)
{
    char small[8];
    int rc;

    printf("%s\n\n", GetVnSafeStrVersion(NULL));

    rc = strcpy_s(small, sizeof small, "fits");
    printf("strcpy_s(\"fits\") into 8 bytes        -> %d, \"%s\"\n", rc, small);

    rc = strcpy_s(small, sizeof small, "far too long for eight bytes");
    printf("strcpy_s(28 characters) into 8 bytes -> %d (refused, destination emptied: \"%s\")\n", rc, small);

    rc = memcpy_s(small, sizeof small, "0123456789", 10);
    printf("memcpy_s(10 bytes) into 8 bytes      -> %d (refused, destination zeroed)\n", rc);

    /* The refused copy left only zero bytes, so the string is set up again. Appending then needs 3
       + 5 + 1 = 9 bytes, one more than small has. */
    strcpy_s(small, sizeof small, "abc");
    rc = strcat_s(small, sizeof small, "defgh");
    printf("strcat_s(\"abc\" + \"defgh\") in 8 bytes -> %d (refused)\n\n", rc);

    char line[48];
    /* A count below the buffer size makes a longer text get cut instead of emptied; this one needs
       only 29 characters. */
    rc = snprintf_s(line, sizeof line, sizeof line - 1, "%-8s|%6d|%08.3f|%#x", "card", 42, 3.14159, 255);
    printf("snprintf_s: %d characters: \"%s\"\n", rc, line);

    /* Keeps the first 7 characters, "truncat", and returns 7. */
    rc = snprintf_truncated_s(small, sizeof small, "%s", "truncated politely");
    printf("snprintf_truncated_s into 8 bytes    -> %d, \"%s\"\n", rc, small);

    rc = sprintf_s(line, sizeof line, "%n", &rc);
    printf("sprintf_s with %%n                    -> %d (never writes through arguments)\n\n", rc);

    int id = 0;
    char name[6];
    /* The room follows its destination as an unsigned int, hence the cast. Width 5 leaves one byte
       of name for the terminator. */
    rc = sscanf_s("npu7 1234", "%5s %d", name, (unsigned)sizeof name, &id);
    printf("sscanf_s(\"npu7 1234\")                -> %d fields: \"%s\" %d\n", rc, name, id);
    /* Without a width the 8-letter word exceeds the room, which ends the scan before %d, so id
       keeps 1234. */
    rc = sscanf_s("overlong 1", "%s %d", name, (unsigned)sizeof name, &id);
    printf("sscanf_s of a word longer than 6     -> %d fields (destination emptied: \"%s\")\n", rc, name);
    return 0;
}
