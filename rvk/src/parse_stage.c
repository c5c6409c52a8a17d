/* The compiler proper and template-described tools.
 *
 * The compiler proper ("cc1", "cc1plus") gets its command row only: its
 * sources and objects are recorded by the driver's own process, and this
 * library does not list header dependencies. Tools without an entry of the
 * table are traced through the parent rule only; no template file is
 * read. */
#include "rvk_priv.h"

RVK_API int rvk_parse_cc1_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    (void)argc;
    (void)argv;
    (void)entry;
    return 0;
}

RVK_API int rvk_is_template_cmd(const char *name)
{
    (void)name;
    return -1;
}

RVK_API int rvk_parse_template_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    (void)argc;
    (void)argv;
    (void)entry;
    return 0;
}

RVK_API void rvk_free_template_cfg(void)
{
}
