/*
 * Returns the release text as a static string, plus an optional number.
 */
#include "internal.h"

const char *GetVnSafeStrVersion(unsigned short *verNumber)
{
    if (verNumber != NULL)
        *verNumber = SEC_VERSION_NUMBER;
    return "safestr bounds-checked string library, release 5.11";
}
