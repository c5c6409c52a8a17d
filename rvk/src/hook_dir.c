/* Directory-order hooks: readdir, readdir64, readdir_r, readdir64_r and
 * closedir return a listed program's directories in name order from a
 * per-stream cache; nftw walks a tree in path order. */
#include "rvk_priv.h"

#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* Guards the links of the state list, not the entries or the cursor inside a state, which
   ordered_next uses after unlocking. It is not recursive, so a function that expects its caller to
   hold it must not lock it again. */
static pthread_mutex_t g_rvk_mutex_r = PTHREAD_MUTEX_INITIALIZER;
/* Head of a singly linked list with one state per descriptor number, newest first. update_rvk_dir
   adds states and closedir takes them out. */
static rvk_dir_state_t *g_rvk_search_dir;
/* Nodes collected by one nftw walk, kept sorted by path. input_file_to_list inserts into it and
   output_file_from_list empties it. */
RVK_API rvk_file_node_t *g_file_list;

/* Selects the real function that real_next calls. The two _R kinds also need a scratch entry from
   the caller; the other two pass null. */
enum { READ_PLAIN, READ_64, READ_R, READ_64_R };

/* A directory that keeps listing names the file system then can not find
 * would make every refresh bring them back; the refreshes of one call are
 * bounded so such a stream ends instead of spinning. */
enum { MAX_REFRESH_PER_CALL = 8 };

static void dir_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2), noreturn));

/* Allocation and copy failures end the program: a partial listing would
 * silently change the build. The message goes to the system log, not to the
 * program's standard output. */
static void dir_fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(LOG_LOCAL6 | LOG_ALERT, fmt, ap);
    va_end(ap);
    /* The parent process sees status 255, since only the low eight bits of the value are kept.
       Exit handlers still run. */
    exit(-1);
}

/* Resolves a descriptor to its path through the /proc/self/fd link. A path longer than size - 1
   bytes is cut without an error, and a size of 0 is refused before buf is touched. */
RVK_API int rvk_get_fd_name(int fd, char *buf, size_t size)
{
    char link[64];
    if (size == 0) {
        return -1;
    }
    /* Makes buf a valid empty string on the early failure path too; update_rvk_dir ignores the
       result and prints the name regardless. */
    buf[0] = '\0';
    if (sprintf_s(link, sizeof(link), "/proc/self/fd/%d", fd) < 0) {
        rvk_log(LOG_INFO, "sprintf_s failed, err = %d, function %s line %d\n", -1, "rvk_get_fd_name", __LINE__);
        return -1;
    }
    /* readlink writes no terminator, so one byte is held back for the one added below. */
    ssize_t n = readlink(link, buf, size - 1);
    if (n < 0) {
        rvk_log(LOG_INFO, "readlink failed,err = %s, function %s line %d\n", strerror(errno), "rvk_get_fd_name",
                __LINE__);
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return 0;
}

/* Needs a buffer of RVK_PATH_SIZE bytes. Descriptors of 0 and below are refused before the buffer
   is cleared, so it then keeps what the caller put there. */
RVK_API int rvk_get_dir_path(char *buf, int fd)
{
    if (fd <= 0) {
        return -1;
    }
    /* The clearing also supplies the terminator: readlink adds none and is given one byte less
       than the buffer holds. */
    memset(buf, 0, RVK_PATH_SIZE);
    char link[64];
    if (sprintf_s(link, sizeof(link), "/proc/self/fd/%d", fd) < 0) {
        rvk_log(LOG_INFO, "sprintf_s failed, err = %d, function %s line %d\n", -1, "rvk_get_dir_path", __LINE__);
        return -1;
    }
    ssize_t n = readlink(link, buf, RVK_PATH_SIZE - 1);
    if (n < 0) {
        rvk_log(LOG_INFO, "readlink failed,err = %s, function %s line %d\n", strerror(errno), "rvk_get_dir_path",
                __LINE__);
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

/* Returns 0 when the name is present and -1 when it is gone, so callers compare with 0. Only
   ENOENT counts as gone; another lookup error, such as a denied permission, keeps the name in the
   listing. The lookup does not follow links, so a dangling symbolic link still counts as present. */
RVK_API int rvk_file_is_exist(const char *dir, const char *name, unsigned char type)
{
    (void)type;
    /* The two dot entries are accepted without a lookup. */
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return 0;
    }
    char path[4351];
    /* A formatting failure returns -1, which ordered_next handles like a missing name. */
    if (sprintf_s(path, sizeof(path), "%s/%s", dir, name) < 0) {
        rvk_log(LOG_INFO, "sprintf_s failed, err = %d, function %s line %d\n", -1, "rvk_file_is_exist", __LINE__);
        return -1;
    }
    struct stat st;
    int r;
    /* Older glibc releases export __lxstat but no lstat symbol, while newer ones export lstat, so
       the second is looked up when the first is absent. */
    rvk_xstat_fn lx = RVK_REAL(g_pf_org_lxstat, "__lxstat");
    if (lx != NULL) {
        r = lx(1, path, &st);
    } else {
        rvk_stat_fn l = RVK_REAL(g_pf_org_lstat, "lstat");
        if (l == NULL) {
            rvk_log(LOG_INFO, "get lxstat failed, err = %d, function %s line %d\n", -1, "rvk_file_is_exist", __LINE__);
            return -1;
        }
        r = l(path, &st);
    }
    return (r != 0 && errno == ENOENT) ? -1 : 0;
}

/* The zeroed state has no entries and no cursor, which means that nothing has been handed out yet.
   A failed path lookup is not an error here and leaves path empty. The path is resolved once and
   then used for each existence check on this stream. The caller must link the state into the list
   and handle null. */
RVK_API rvk_dir_state_t *rvk_init_dir(int fd)
{
    rvk_dir_state_t *st = calloc(1, sizeof(*st));
    if (st == NULL) {
        return NULL;
    }
    st->fd = fd;
    (void)rvk_get_dir_path(st->path, fd);
    return st;
}

/* Callers hold the mutex. */
RVK_API rvk_dir_state_t *rvk_get_cur_dir(int fd)
{
    for (rvk_dir_state_t *st = g_rvk_search_dir; st != NULL; st = st->next) {
        if (st->fd == fd) {
            return st;
        }
    }
    return NULL;
}

/* A null cursor stands for the position before the first entry. With the list a, b, c, a null
   cursor gives a, a cursor on b gives c, and a cursor on c gives null. */
RVK_API rvk_dir_ent_t *rvk_get_next_ent(rvk_dir_state_t *state)
{
    return state->cursor != NULL ? state->cursor->next : state->list;
}

RVK_API void rvk_free_ent(rvk_dir_ent_t *list)
{
    while (list != NULL) {
        /* The link has to be read before the node is freed. */
        rvk_dir_ent_t *next = list->next;
        free(list);
        list = next;
    }
}

/* Unlinks the entry without freeing it, so ownership passes to the caller. An entry that is not in
   the list changes nothing. */
RVK_API void rvk_remove_ent(rvk_dir_ent_t **list, rvk_dir_ent_t *ent)
{
    /* Walking the address of each link, not the nodes, lets the head be removed like any other
       entry. */
    for (rvk_dir_ent_t **p = list; *p != NULL; p = &(*p)->next) {
        if (*p == ent) {
            *p = ent->next;
            ent->next = NULL;
            return;
        }
    }
}

/* Callers hold the mutex. */
RVK_API void rvk_remove_dir(rvk_dir_state_t *state)
{
    /* Only unlinks; the state and its entries stay allocated, and closedir_slow frees them after
       it has released the mutex. */
    for (rvk_dir_state_t **p = &g_rvk_search_dir; *p != NULL; p = &(*p)->next) {
        if (*p == state) {
            *p = state->next;
            state->next = NULL;
            return;
        }
    }
}

/* Joins two lists by walking to the end of the first. Either may be null, and the result is the
   new head, which the caller must store because it differs from list when list is null. */
RVK_API rvk_dir_ent_t *rvk_concat_list(rvk_dir_ent_t *list, rvk_dir_ent_t *tail)
{
    if (list == NULL) {
        return tail;
    }
    rvk_dir_ent_t *last = list;
    while (last->next != NULL) {
        last = last->next;
    }
    last->next = tail;
    return list;
}

/* Frees the entries marked gone and returns the last one left, or null when none is. For a, b
   (gone), c the list becomes a, c and c is returned. The cursor may have pointed at a freed entry,
   so the caller must replace it at once, as refresh does. */
RVK_API rvk_dir_ent_t *rvk_remove_deleted_ent(rvk_dir_state_t *state)
{
    rvk_dir_ent_t *last = NULL;
    rvk_dir_ent_t **p = &state->list;
    while (*p != NULL) {
        rvk_dir_ent_t *e = *p;
        /* After an unlink p stays where it is, because the link it points to already leads to the
           following entry. This handles several gone entries in a row. */
        if (e->gone) {
            *p = e->next;
            free(e);
        } else {
            last = e;
            p = &e->next;
        }
    }
    return last;
}

/* Returns 1 and the next entry while the cache still has one, and 0 with null when a refresh is
   needed. The cursor is not moved, so repeated calls give the same answer. */
RVK_API int rvk_go_real_dir(rvk_dir_state_t *state, rvk_dir_ent_t **out)
{
    /* The cache must be refreshed when the cursor has no successor. */
    rvk_dir_ent_t *next = rvk_get_next_ent(state);
    if (out != NULL) {
        *out = next;
    }
    return next == NULL ? 0 : 1;
}

/* qsort passes pointers to the array elements, which are pointers themselves, hence the double
   indirection. strcmp compares bytes, so the order does not depend on the locale and "B" comes
   before "a". */
static int ent_cmp(const void *a, const void *b)
{
    const rvk_dir_ent_t *x = *(rvk_dir_ent_t *const *)a;
    const rvk_dir_ent_t *y = *(rvk_dir_ent_t *const *)b;
    return strcmp(x->ent.d_name, y->ent.d_name);
}

/* Binary search over the half-open range from lo to hi; the array must be sorted by ent_cmp.
   Looking for d in a, c, e compares with c, then with e, and ends with lo and hi both 2, so the
   answer is 0. An empty array gives 0 without a comparison. */
static int name_in_sorted(rvk_dir_ent_t **sorted, size_t n, const char *name)
{
    size_t lo = 0;
    size_t hi = n;
    while (lo < hi) {
        /* Written this way the sum can not overflow. */
        size_t mid = lo + (hi - lo) / 2;
        int c = strcmp(name, sorted[mid]->ent.d_name);
        if (c == 0) {
            return 1;
        }
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return 0;
}

/* Reads one entry with the real function of the given kind; null at the
 * end. scratch is the caller's buffer for the _r kinds. */
static struct dirent64 *real_next(DIR *d, int kind, void *scratch)
{
    switch (kind) {
    case READ_PLAIN: {
        rvk_readdir_fn f = RVK_REAL(g_pf_org_readdir, "readdir");
        /* The cast relies on struct dirent and struct dirent64 having the same layout, as they do
           in glibc on 64-bit Linux. */
        return f != NULL ? (struct dirent64 *)f(d) : NULL;
    }
    case READ_64: {
        rvk_readdir64_fn f = RVK_REAL(g_pf_org_readdir64, "readdir64");
        return f != NULL ? f(d) : NULL;
    }
    case READ_R: {
        rvk_readdir_r_fn f = RVK_REAL(g_pf_org_readdir_r, "readdir_r");
        struct dirent *res = NULL;
        /* An error code and the end of the stream both become null, so the reading loop stops on
           either. */
        if (f == NULL || f(d, scratch, &res) != 0) {
            return NULL;
        }
        return (struct dirent64 *)res;
    }
    /* Handles READ_64_R. */
    default: {
        rvk_readdir64_r_fn f = RVK_REAL(g_pf_org_readdir64_r, "readdir64_r");
        struct dirent64 *res = NULL;
        if (f == NULL || f(d, scratch, &res) != 0) {
            return NULL;
        }
        return res;
    }
    }
}

/* Reads the whole directory, sorts the entries by name and returns them as
 * an array (count in *count). */
static rvk_dir_ent_t **read_sorted(DIR *d, int kind, void *scratch, const char *dir_name, size_t *count)
{
    size_t n = 0;
    size_t cap = 64;
    /* The array holds pointers only. Each node is allocated separately, so growing the array does
       not move nodes and they can later be linked into the cache as they are. */
    rvk_dir_ent_t **arr = malloc(cap * sizeof(*arr));
    if (arr == NULL) {
        dir_fatal("RVK_ENV: %s read dir %s: no memory about readdir\n", rvk_prog(), dir_name);
    }
    /* A refresh comes after an earlier pass has run the stream to its end. Rewinding starts again
       at the first entry and makes the stream reflect the current directory content. */
    rewinddir(d);
    struct dirent64 *e;
    while ((e = real_next(d, kind, scratch)) != NULL) {
        /* Smallest size that covers the fixed fields and the name with its terminator. On 64-bit
           Linux d_name starts at byte 19, so "abc" needs 23 bytes, while d_reclen is usually
           rounded up to 24; the larger value is copied, up to the size of the structure. */
        size_t need = offsetof(struct dirent64, d_name) + strlen(e->d_name) + 1;
        size_t copy = e->d_reclen >= need ? e->d_reclen : need;
        if (copy > sizeof(struct dirent64)) {
            copy = sizeof(struct dirent64);
        }
        /* Each node has room for a complete struct dirent64, however short its name, because
           ordered_next_r may copy the whole structure out of it. */
        rvk_dir_ent_t *node = malloc(offsetof(rvk_dir_ent_t, ent) + sizeof(struct dirent64));
        if (node == NULL) {
            dir_fatal("RVK_ENV: %s read dir %s: no memory about readdir\n", rvk_prog(), dir_name);
        }
        node->next = NULL;
        node->gone = 0;
        /* The entry must be copied now, since the next read may overwrite the buffer it lies in. */
        int err = memmove_s(&node->ent, sizeof(struct dirent64), e, copy);
        if (err != 0) {
            dir_fatal("RVK_ENV: %s read dir %s: memmove_s failed, err = %d, function %s line %d\n", rvk_prog(),
                      dir_name, err, "update_rvk_dir", __LINE__);
        }
        /* Doubling keeps the number of reallocations small: 64 slots become 128, then 256. */
        if (n == cap) {
            cap *= 2;
            rvk_dir_ent_t **grown = realloc(arr, cap * sizeof(*arr));
            if (grown == NULL) {
                dir_fatal("RVK_ENV: %s read dir %s: no memory about readdir\n", rvk_prog(), dir_name);
            }
            arr = grown;
        }
        arr[n++] = node;
    }
    qsort(arr, n, sizeof(*arr), ent_cmp);
    *count = n;
    return arr;
}

/* Chains the nodes in array order and returns the head, or null for n of 0. The array itself stays
   with the caller. The loop tests i + 1 < n because n - 1 would wrap around for an empty array. */
static rvk_dir_ent_t *link_array(rvk_dir_ent_t **arr, size_t n)
{
    for (size_t i = 0; i + 1 < n; i++) {
        arr[i]->next = arr[i + 1];
    }
    if (n > 0) {
        arr[n - 1]->next = NULL;
        return arr[0];
    }
    return NULL;
}

/* Fills the cache of a stream: a new state gets the whole sorted listing;
 * an existing state gets the names it does not hold yet appended. */
static rvk_dir_state_t *update_rvk_dir(DIR *d, rvk_dir_state_t *state, int fd, int kind, void *scratch)
{
    /* Used only in the failure messages; existence checks use the path kept in the state. */
    char dir_name[256];
    (void)rvk_get_fd_name(fd, dir_name, sizeof(dir_name));
    size_t n = 0;
    /* The directory is read and sorted before the mutex is taken, so a large directory does not
       hold up other streams. */
    rvk_dir_ent_t **arr = read_sorted(d, kind, scratch, dir_name, &n);

    if (state == NULL) {
        pthread_mutex_lock(&g_rvk_mutex_r);
        /* Looked up again because another thread may have added a state for this descriptor since
           ordered_next searched. In that case the code falls through and merges into that state. */
        state = rvk_get_cur_dir(fd);
        if (state == NULL) {
            state = rvk_init_dir(fd);
            if (state == NULL) {
                /* Released before exit, because an exit handler may call closedir, which would
                   wait for this mutex. */
                pthread_mutex_unlock(&g_rvk_mutex_r);
                dir_fatal("\n\nRVK_ENV *** update dir no memory about readdir");
            }
            /* The entries are attached before the state is linked, so another thread that finds
               the state sees a complete listing. */
            state->list = link_array(arr, n);
            state->next = g_rvk_search_dir;
            g_rvk_search_dir = state;
            pthread_mutex_unlock(&g_rvk_mutex_r);
            /* Frees the pointer array only; the nodes now belong to the state. */
            free(arr);
            return state;
        }
        pthread_mutex_unlock(&g_rvk_mutex_r);
    }

    /* Names already cached are dropped; the others follow the cached ones,
     * in name order among themselves. */
    size_t cached = 0;
    for (rvk_dir_ent_t *e = state->list; e != NULL; e = e->next) {
        cached++;
    }
    /* The extra slot keeps the request above zero bytes, for which malloc may return null and look
       like a failure. */
    rvk_dir_ent_t **known = malloc((cached + 1) * sizeof(*known));
    if (known == NULL) {
        dir_fatal("RVK_ENV: %s read dir %s: no memory about readdir\n", rvk_prog(), dir_name);
    }
    size_t k = 0;
    for (rvk_dir_ent_t *e = state->list; e != NULL; e = e->next) {
        known[k++] = e;
    }
    /* The cached list is sorted only within each batch: after b is appended to a, d it reads a, d,
       b. The binary search therefore needs its own sorted array, while the list keeps the order
       already shown to the program. */
    qsort(known, k, sizeof(*known), ent_cmp);
    size_t kept = 0;
    /* Compacts the array in place; kept never passes i, so no unread slot is overwritten. With a
       and c cached and a, b, c read, the new copies of a and c are freed and b moves to slot 0,
       which gives the list a, c, b. */
    for (size_t i = 0; i < n; i++) {
        if (name_in_sorted(known, k, arr[i]->ent.d_name)) {
            free(arr[i]);
        } else {
            arr[kept++] = arr[i];
        }
    }
    free(known);
    /* With nothing new, link_array returns null and the list stays as it was. */
    state->list = rvk_concat_list(state->list, link_array(arr, kept));
    free(arr);
    return state;
}

/* The order of steps matters. Purging first leaves the cursor on the last surviving entry, and new
   names are then appended behind it, so its successor is the first new name. If no entry survived,
   the cursor is null and the new head is returned. Null means the directory holds nothing new. */
static rvk_dir_ent_t *refresh(DIR *d, rvk_dir_state_t *state, int kind, void *scratch)
{
    state->cursor = rvk_remove_deleted_ent(state);
    update_rvk_dir(d, state, state->fd, kind, scratch);
    return rvk_get_next_ent(state);
}

/* The ordered listing shared by the four reading functions. */
static struct dirent64 *ordered_next(DIR *d, int kind, void *scratch, const char *func)
{
    int fd = dirfd(d);
    int once = is_in_rvk_process_list(RVK_BIT_DIRONCE);
    int refreshes = 0;
    /* The lock covers the search only; reading the directory below happens without it. */
    pthread_mutex_lock(&g_rvk_mutex_r);
    rvk_dir_state_t *state = rvk_get_cur_dir(fd);
    pthread_mutex_unlock(&g_rvk_mutex_r);

    rvk_dir_ent_t *cand;
    /* First read on this stream: the whole sorted listing is cached and its head is the first
       candidate. */
    if (state == NULL) {
        state = update_rvk_dir(d, NULL, fd, kind, scratch);
        cand = state->list;
    } else if (state->cursor != NULL && state->cursor->next != NULL) {
        cand = state->cursor->next;
    } else if (state->cursor != NULL && once) {
        /* With the once bit set, the end of the cached listing is the end of the stream, and names
           created meanwhile are not picked up. */
        cand = NULL;
    } else {
        /* A null cursor on a known stream means that the previous listing ended. Another call then
           offers only names that have appeared since, not the whole listing again. */
        if (state->cursor != NULL) {
            rvk_log(LOG_INFO, "process %s %s update_dir_list .................. line %d\n", rvk_prog(),
                    "rvk_go_real_dir", __LINE__);
        }
        cand = refresh(d, state, kind, scratch);
        refreshes++;
    }
    /* Returns the first candidate that still exists. For a, b with a deleted after caching, a is
       marked and b is returned. The pointer leads into the cache and stays valid until closedir,
       since entries already handed out are not marked gone later. */
    while (cand != NULL) {
        if (rvk_file_is_exist(state->path, cand->ent.d_name, cand->ent.d_type) == 0) {
            state->cursor = cand;
            return &cand->ent;
        }
        /* The entry is marked and not freed, because its link is still needed to move on and the
           cursor points at it. The next refresh frees it. */
        cand->gone = 1;
        state->cursor = cand;
        if (cand->next != NULL) {
            cand = cand->next;
        } else if (once || refreshes >= MAX_REFRESH_PER_CALL) {
            /* The refresh made before the loop counts towards the limit as well. */
            cand = NULL;
        } else {
            rvk_log(LOG_INFO, "process %s %s update_dir_list .................. line %d\n", rvk_prog(), func, __LINE__);
            cand = refresh(d, state, kind, scratch);
            refreshes++;
        }
    }
    /* A null cursor records the end, so the next call on this stream takes the refresh branch. */
    state->cursor = NULL;
    return NULL;
}

static struct dirent *__attribute__((noinline)) readdir_slow(DIR *d)
{
    int saved = errno;
    /* The configuration has to be loaded before the process list can be asked. */
    rvk_cfg_ready();
    rvk_readdir_fn real = RVK_REAL(g_pf_org_readdir, "readdir");
    if (real == NULL) {
        dir_fatal("RVK_ENV: %s dlsym readdir failed\n", rvk_prog());
    }
    if (!is_in_rvk_process_list(RVK_BIT_DIR)) {
        return real(d);
    }
    struct dirent64 *e = ordered_next(d, READ_PLAIN, NULL, "readdir");
    /* readdir signals both the end and an error with null, and callers tell them apart by errno.
       The lookups made for the cache may have changed it, so the caller's value is put back. */
    errno = saved;
    return (struct dirent *)e;
}

/* Forwards directly when the real pointer is already loaded and the directory hooks do not apply
   to this process. Otherwise the slow function resolves the pointer and decides. The other
   wrappers here with a slow counterpart follow the same pattern. */
RVK_API struct dirent *readdir(DIR *d)
{
    rvk_readdir_fn fast = RVK_LOAD(g_pf_org_readdir);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_DIR))) {
        return fast(d);
    }
    return readdir_slow(d);
}

/* Same steps as readdir_slow, but the cache is filled through the real readdir64, so no layout
   cast is needed. */
static struct dirent64 *__attribute__((noinline)) readdir64_slow(DIR *d)
{
    int saved = errno;
    rvk_cfg_ready();
    rvk_readdir64_fn real = RVK_REAL(g_pf_org_readdir64, "readdir64");
    if (real == NULL) {
        dir_fatal("RVK_ENV: %s dlsym readdir64 failed\n", rvk_prog());
    }
    if (!is_in_rvk_process_list(RVK_BIT_DIR)) {
        return real(d);
    }
    struct dirent64 *e = ordered_next(d, READ_64, NULL, "readdir64");
    errno = saved;
    return e;
}

RVK_API struct dirent64 *readdir64(DIR *d)
{
    rvk_readdir64_fn fast = RVK_LOAD(g_pf_org_readdir64);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_DIR))) {
        return fast(d);
    }
    return readdir64_slow(d);
}

/* The _r forms: the caller's buffer serves as scratch while the cache is
 * filled, and gets back its entry content at the end of the listing. */
static int ordered_next_r(DIR *d, void *entry, void **result, int kind, const char *func)
{
    int saved_errno = errno;
    /* The caller's entry must be a full struct dirent64 in size, because all of it is copied here
       and may be written back. */
    struct dirent64 saved;
    int err = memmove_s(&saved, sizeof(saved), entry, sizeof(struct dirent64));
    if (err != 0) {
        dir_fatal("RVK_ENV: %s memmove_s failed, err = %d, function %s line %d\n", rvk_prog(), err, func, __LINE__);
    }
    struct dirent64 *e = ordered_next(d, kind, entry, func);
    if (e == NULL) {
        /* Filling the cache may have used the entry as scratch, so its former bytes are restored
           before the end is reported. */
        err = memmove_s(entry, sizeof(struct dirent64), &saved, sizeof(saved));
        if (err != 0) {
            dir_fatal("RVK_ENV: %s memmove_s failed, err = %d, function %s line %d\n", rvk_prog(), err, func, __LINE__);
        }
        *result = NULL;
    } else {
        size_t len = e->d_reclen;
        /* A record length that is too large or does not cover the name is replaced by the size of
           the whole structure. Reading that much is within bounds, as each cached node has room
           for it. */
        if (len > sizeof(struct dirent64) || len < offsetof(struct dirent64, d_name) + strlen(e->d_name) + 1) {
            len = sizeof(struct dirent64);
        }
        err = memmove_s(entry, sizeof(struct dirent64), e, len);
        if (err != 0) {
            dir_fatal("RVK_ENV: %s memmove_s failed, err = %d, function %s line %d\n", rvk_prog(), err, func, __LINE__);
        }
        *result = entry;
    }
    errno = saved_errno;
    /* The end of the listing is reported through the null result, not through the return value. */
    return 0;
}

static int __attribute__((noinline)) readdir_r_slow(DIR *d, struct dirent *entry, struct dirent **result)
{
    rvk_cfg_ready();
    rvk_readdir_r_fn real = RVK_REAL(g_pf_org_readdir_r, "readdir_r");
    if (real == NULL) {
        dir_fatal("RVK_ENV: %s dlsym readdir_r failed\n", rvk_prog());
    }
    if (!is_in_rvk_process_list(RVK_BIT_DIR)) {
        /* An unlisted program gets the real function's return code, including its errors. */
        return real(d, entry, result);
    }
    /* The kind must match the entry type, because the real readdir_r writes into this entry while
       the cache is filled. */
    return ordered_next_r(d, entry, (void **)result, READ_R, "readdir_r");
}

RVK_API int readdir_r(DIR *d, struct dirent *entry, struct dirent **result)
{
    rvk_readdir_r_fn fast = RVK_LOAD(g_pf_org_readdir_r);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_DIR))) {
        return fast(d, entry, result);
    }
    return readdir_r_slow(d, entry, result);
}

static int __attribute__((noinline)) readdir64_r_slow(DIR *d, struct dirent64 *entry, struct dirent64 **result)
{
    rvk_cfg_ready();
    rvk_readdir64_r_fn real = RVK_REAL(g_pf_org_readdir64_r, "readdir64_r");
    if (real == NULL) {
        dir_fatal("RVK_ENV: %s dlsym readdir64_r failed\n", rvk_prog());
    }
    if (!is_in_rvk_process_list(RVK_BIT_DIR)) {
        return real(d, entry, result);
    }
    return ordered_next_r(d, entry, (void **)result, READ_64_R, "readdir64_r");
}

RVK_API int readdir64_r(DIR *d, struct dirent64 *entry, struct dirent64 **result)
{
    rvk_readdir64_r_fn fast = RVK_LOAD(g_pf_org_readdir64_r);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_DIR))) {
        return fast(d, entry, result);
    }
    return readdir64_r_slow(d, entry, result);
}

/* The cached state is dropped before the stream is closed. Once the descriptor is free, another
   opendir may receive the same number, and a state left behind would answer for the wrong
   directory. */
static int __attribute__((noinline)) closedir_slow(DIR *d)
{
    rvk_cfg_ready();
    rvk_closedir_fn real = RVK_REAL(g_pf_org_closedir, "closedir");
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    if (RVK_GIVEN(d) && is_in_rvk_process_list(RVK_BIT_DIR)) {
        int fd = dirfd(d);
        pthread_mutex_lock(&g_rvk_mutex_r);
        rvk_dir_state_t *state = rvk_get_cur_dir(fd);
        if (state != NULL) {
            rvk_remove_dir(state);
        }
        pthread_mutex_unlock(&g_rvk_mutex_r);
        /* After the unlink no search can find this state, so freeing it needs no lock. */
        if (state != NULL) {
            rvk_free_ent(state->list);
            free(state);
        }
    }
    return real(d);
}

RVK_API int closedir(DIR *d)
{
    rvk_closedir_fn fast = RVK_LOAD(g_pf_org_closedir);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_DIR))) {
        return fast(d);
    }
    return closedir_slow(d);
}

/* ---- nftw in path order ------------------------------------------------- */

/* Node failures end the walk; the reason goes to the system log with the
 * system's error text, never to the program's standard error. */
static void node_error(const char *what)
{
    rvk_alert("%s: %s\n", what, strerror(errno));
}

/* Accepts null and partly built nodes, since free ignores null members. It does not follow next,
   so the caller must have saved or unlinked that. */
RVK_API void free_file_node(rvk_file_node_t *node)
{
    if (node == NULL) {
        return;
    }
    free(node->fpath);
    free(node->sb);
    free(node->ftwbuf);
    free(node);
}

/* Copies the path with its terminator, because the walk's own string is only valid during the
   callback. After a failure a buffer may remain in the node, and free_file_node releases it. */
RVK_API int file_node_process_fpath(rvk_file_node_t *node, const char *fpath)
{
    size_t len = strlen(fpath);
    if (len >= 2147483647u) {
        node_error("fpath_size <= 0");
        return -1;
    }
    node->fpath = malloc(len + 1);
    if (node->fpath == NULL) {
        node_error("malloc file_node->fpath failed");
        return -1;
    }
    int err = memcpy_s(node->fpath, len + 1, fpath, len + 1);
    if (err != 0) {
        rvk_log(LOG_INFO, "memcpy_s failed, err = %d, function %s line %d\n", err, "file_node_process_fpath", __LINE__);
        return -1;
    }
    return 0;
}

RVK_API int file_node_process_ftwbuf(rvk_file_node_t *node, const struct FTW *ftwbuf)
{
    /* Copied for the same reason as the path: the walk reuses its record after the callback
       returns. */
    node->ftwbuf = malloc(sizeof(struct FTW));
    if (node->ftwbuf == NULL) {
        node_error("malloc file_node->ftwbuf failed");
        return -1;
    }
    int err = memcpy_s(node->ftwbuf, sizeof(struct FTW), ftwbuf, sizeof(struct FTW));
    if (err != 0) {
        rvk_log(LOG_INFO, "memcpy_s failed, err = %d, function %s line %d\n", err, "file_node_process_ftwbuf",
                __LINE__);
        return -1;
    }
    return 0;
}

/* Callback given to the real nftw, which collects each visit as a deep copy. Returning 0 continues
   the walk; -1 stops it and becomes the result of the real nftw. */
RVK_API int input_file_to_list(const char *fpath, const struct stat *sb, int typeflag, struct FTW *ftwbuf)
{
    /* The zeroed node has null members, which lets each failure path below hand it to
       free_file_node at any stage. */
    rvk_file_node_t *node = calloc(1, sizeof(*node));
    if (node == NULL) {
        node_error("create strcut file_node failed");
        return -1;
    }
    if (file_node_process_fpath(node, fpath) != 0) {
        free_file_node(node);
        return -1;
    }
    node->sb = malloc(sizeof(struct stat));
    if (node->sb == NULL) {
        node_error("malloc file_node->sb failed");
        free_file_node(node);
        return -1;
    }
    /* Zeroed first, so a visit without stat data still carries a defined structure. */
    int err = memset_s(node->sb, sizeof(struct stat), 0, sizeof(struct stat));
    if (err == 0 && sb != NULL) {
        err = memcpy_s(node->sb, sizeof(struct stat), sb, sizeof(struct stat));
    }
    if (err != 0) {
        rvk_log(LOG_INFO, "memcpy_s failed, err = %d, function %s line %d\n", err, "input_file_to_list", __LINE__);
        free_file_node(node);
        return -1;
    }
    node->typeflag = typeflag;
    if (file_node_process_ftwbuf(node, ftwbuf) != 0) {
        free_file_node(node);
        return -1;
    }
    /* After the last node whose path is less than or equal to the new one,
     * so equal paths keep their visiting order. */
    rvk_file_node_t **p = &g_file_list;
    /* The comparison is by bytes over the whole path. Since '-' sorts before '/', the order is
       /t/a, /t/a-b, /t/a/b, so a directory's content does not have to follow it directly. */
    while (*p != NULL && strcmp((*p)->fpath, node->fpath) <= 0) {
        p = &(*p)->next;
    }
    node->next = *p;
    *p = node;
    return 0;
}

/* Calls fn for each node in list order and frees the node afterwards, so the pointers fn receives
   are valid only during the call. The return value of fn does not end the loop. */
RVK_API int output_file_from_list(int (*fn)(const char *, const struct stat *, int, struct FTW *))
{
    rvk_file_node_t *node = g_file_list;
    /* The list is detached before the first callback, so an nftw call made inside fn starts with
       an empty list and does not touch the nodes still pending here. */
    g_file_list = NULL;
    while (node != NULL) {
        rvk_file_node_t *next = node->next;
        if (fn != NULL) {
            (void)fn(node->fpath, node->sb, node->typeflag, node->ftwbuf);
        }
        free_file_node(node);
        node = next;
    }
    return 0;
}

RVK_API int nftw(const char *path, rvk_nftw_cb fn, int nopenfd, int flags)
{
    rvk_cfg_ready();
    RVK_ENTER("nftw");
    rvk_nftw_fn real = RVK_REAL(g_pf_org_nftw, "nftw");
    if (real == NULL) {
        return -1;
    }
    if (!is_in_rvk_process_list(RVK_BIT_NFTW)) {
        rvk_log(LOG_INFO, "%s %s get real nftw\n", rvk_prog(), "nftw");
        return real(path, fn, nopenfd, flags);
    }
    /* The real walk only collects. The program's callback does not run until the whole tree has
       been visited, and the walk's own result is what the caller gets. */
    int result = real(path, input_file_to_list, nopenfd, flags);
    /* Runs after a failed walk too: it delivers the nodes gathered so far and leaves the list
       empty for the next call. */
    output_file_from_list(fn);
    rvk_log(LOG_INFO, "%s %s get rvk nftw\n", rvk_prog(), "nftw");
    return result;
}
