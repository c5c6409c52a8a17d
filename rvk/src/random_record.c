/* Random record and replay.
 *
 * Record file, one per program name ("<resolved path>_<program>"): five
 * streams (rand, random, getrandom, /dev/random reads, /dev/urandom reads),
 * each a 32-bit count followed by that many values, each value a 32-bit
 * length (not 0) followed by its bytes; integers in host byte order.
 *
 * The file is opened without following a symbolic link, and written into a
 * unique temporary file beside it that is renamed into place, so parallel
 * processes of one program never tear it. Writing uses only
 * async-signal-safe calls: _exit may run it from a signal handler. */
#include "rvk_priv.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Makes runs repeatable by storing the random values a program receives and handing them back in a
   later run. init_rvk_random_conf must run first: it fills g_random_conf and picks replay if a
   record can be opened, or recording if not. Each request then goes through
   rvk_random_record_repaly, which takes the next value of its stream or appends a copy. At the end
   rvk_write_random_conf_safe saves what was recorded, and does nothing in replay mode. */
RVK_API rvk_random_conf_t *g_random_conf;
/* Empty when no usable path could be built; values are then still collected in memory but never
   written. */
char g_rvk_random_record_file[RVK_PATH_SIZE];

RVK_API void rvk_free_random_map(rvk_random_value_t *list)
{
    while (list != NULL) {
        rvk_random_value_t *next = list->next;
        free(list->bytes);
        free(list);
        list = next;
    }
}

/* The map is embedded in the configuration, so only its values are freed. The pointers are cleared
   so that the map can be filled again or freed twice without harm. */
RVK_API void free_random_map_info(rvk_random_map_t *map)
{
    if (map == NULL) {
        return;
    }
    rvk_free_random_map(map->head);
    map->head = NULL;
    map->cursor = NULL;
    map->count = 0;
}

RVK_API void free_random_conf(rvk_random_conf_t *conf)
{
    if (conf == NULL) {
        return;
    }
    for (int i = 0; i < RVK_RS_COUNT; i++) {
        free_random_map_info(&conf->map[i]);
    }
    /* Frees the structure itself without clearing g_random_conf, so a caller that passes the
       global must reset it. */
    free(conf);
}

/* Bounds-checked reader over the loaded file. */
typedef struct {
    /* Borrowed from the loaded buffer; left counts the bytes from p to its end. */
    const unsigned char *p;
    size_t left;
} cursor_t;

static int get_u32(cursor_t *c, uint32_t *out)
{
    if (c->left < sizeof(uint32_t)) {
        return 0;
    }
    /* Copied bytewise because values of odd length can leave the next integer unaligned. */
    memcpy(out, c->p, sizeof(uint32_t));
    c->p += sizeof(uint32_t);
    c->left -= sizeof(uint32_t);
    return 1;
}

/* Gives a pointer into the loaded buffer, valid only until load_random_conf frees it, so new_value
   makes a copy. On a short buffer the cursor does not move. */
static int get_bytes(cursor_t *c, size_t n, const unsigned char **out)
{
    if (c->left < n) {
        return 0;
    }
    *out = c->p;
    c->p += n;
    c->left -= n;
    return 1;
}

/* The value owns its copy of the bytes. Callers pass a length of at least 1, and a failure at any
   step releases what was already allocated. */
static rvk_random_value_t *new_value(const void *bytes, uint32_t len)
{
    rvk_random_value_t *v = malloc(sizeof(*v));
    if (v == NULL) {
        return NULL;
    }
    v->bytes = malloc(len);
    if (v->bytes == NULL) {
        free(v);
        return NULL;
    }
    if (memcpy_s(v->bytes, len, bytes, len) != 0) {
        free(v->bytes);
        free(v);
        return NULL;
    }
    v->len = len;
    v->next = NULL;
    return v;
}

/* Appends a value; the cursor marks the last value while loading or
 * recording. */
static void append_value(rvk_random_map_t *map, rvk_random_value_t *v)
{
    /* A null cursor means an empty list here, so the value becomes the head. This holds only while
       loading or recording, as replay moves the same cursor forward until it is null. */
    if (map->cursor != NULL) {
        map->cursor->next = v;
    } else {
        map->head = v;
    }
    map->cursor = v;
    map->count++;
}

/* Loads one stream; damage ends it, keeping the values read so far. Replay
 * then starts at the stream's first value. */
static void load_random_map(cursor_t *c, rvk_random_map_t *map)
{
    uint32_t count = 0;
    if (!get_u32(c, &count)) {
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t len = 0;
        const unsigned char *bytes = NULL;
        /* The length is checked against the bytes left before anything is allocated, so a damaged
           length cannot cause a huge allocation. If a stream claims 3 values and the second is cut
           off, one is kept. */
        if (!get_u32(c, &len) || len == 0 || !get_bytes(c, len, &bytes)) {
            break;
        }
        rvk_random_value_t *v = new_value(bytes, len);
        if (v == NULL) {
            break;
        }
        append_value(map, v);
    }
    /* Turns the cursor from an end marker into the replay position. */
    map->cursor = map->head;
}

RVK_API int load_random_conf(int fd, rvk_random_conf_t *conf)
{
    size_t cap = 4096;
    size_t len = 0;
    unsigned char *data = malloc(cap);
    if (data == NULL) {
        return -1;
    }
    for (;;) {
        if (len == cap) {
            /* The old block stays valid when realloc fails, so the bytes read so far are still
               parsed. The size doubles from 4096 to 8192 and so on. */
            unsigned char *grown = realloc(data, cap * 2);
            if (grown == NULL) {
                break;
            }
            data = grown;
            cap *= 2;
        }
        ssize_t n = (ssize_t)syscall(SYS_read, fd, data + len, cap - len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        /* End of file and a read error are handled alike: parsing goes on with what has arrived. */
        if (n <= 0) {
            break;
        }
        len += (size_t)n;
    }
    cursor_t c = {data, len};
    for (int i = 0; i < RVK_RS_COUNT; i++) {
        load_random_map(&c, &conf->map[i]);
    }
    free(data);
    return 0;
}

RVK_API void init_rvk_random_conf(void)
{
    rvk_random_conf_t *conf = calloc(1, sizeof(*conf));
    if (conf == NULL) {
        return;
    }
    /* Published before the path is checked, so the early returns below leave a zeroed
       configuration, which means record mode. */
    g_random_conf = conf;
    g_rvk_random_record_file[0] = '\0';
    const char *base = g_rvk_cfg->random_path;
    if (base[0] == '\0' || strlen(base) > RVK_PATH_SIZE - 1) {
        return;
    }
    char resolved[PATH_MAX];
    /* The base path must exist. If it resolves to /tmp/rnd and rvk_prog() gives "gcc", the record
       is /tmp/rnd_gcc. */
    if (realpath(base, resolved) == NULL) {
        return;
    }
    if (sprintf_s(g_rvk_random_record_file, sizeof(g_rvk_random_record_file), "%s_%s", resolved, rvk_prog()) < 0) {
        rvk_log(LOG_INFO, "sprintf_s failed, function %s line %d\n", "init_rvk_random_conf", __LINE__);
        g_rvk_random_record_file[0] = '\0';
        return;
    }
    /* Any failure to open selects record mode, be it a missing file or a symbolic link in the last
       place. */
    int fd = open(g_rvk_random_record_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        conf->mode = 1;
        load_random_conf(fd, conf);
        close(fd);
    } else {
        conf->mode = 0;
    }
    rvk_log(LOG_INFO, "########## start %s mode ##########\n", conf->mode ? "replay" : "record");
}

/* buf must already hold the real random bytes: recording copies them, and a replay without a
   fitting value leaves them as they are. */
RVK_API void rvk_random_record_repaly(void *buf, size_t len, int stream)
{
    rvk_random_conf_t *conf = g_random_conf;
    if (conf == NULL || buf == NULL || stream < 0 || stream >= RVK_RS_COUNT) {
        return;
    }
    rvk_random_map_t *map = &conf->map[stream];
    if (conf->mode == 1) {
        rvk_random_value_t *v = map->cursor;
        /* Only an exact length match is replayed. With recorded lengths 4, 8, 16 and requests for
           4, 16, 16, the second request keeps its real bytes and the third gets the third value. */
        if (v != NULL && v->len == len) {
            (void)memcpy_s(buf, len, v->bytes, len);
            rvk_log(LOG_INFO, "[pid:%d] process %s get replay random value\n", (int)getpid(), rvk_prog());
        } else {
            rvk_log(LOG_INFO, "[pid:%d] process %s get replay random value fail.\n", (int)getpid(), rvk_prog());
        }
        /* The value is used up even on a mismatch, which keeps later requests in step with the
           record. */
        if (v != NULL) {
            map->cursor = v->next;
        }
        return;
    }
    /* A zero length would be read back as damage, and lengths are stored in 32 bits. */
    if (len == 0 || len > UINT32_MAX) {
        return;
    }
    rvk_random_value_t *v = new_value(buf, (uint32_t)len);
    if (v == NULL) {
        rvk_log(LOG_INFO, "record random value failed, function %s line %d\n", "rvk_random_record_repaly", __LINE__);
        return;
    }
    append_value(map, v);
    rvk_log(LOG_INFO, "[pid:%d] process %s get real random value.\n", (int)getpid(), rvk_prog());
}

/* Small buffered writer over a descriptor, async-signal-safe. */
typedef struct {
    int fd;
    /* Once set it stays set, so later puts write nothing and the caller needs to test it only at
       the end. */
    int failed;
    size_t used;
    unsigned char buf[4096];
} writer_t;

static void w_flush(writer_t *w)
{
    size_t off = 0;
    while (!w->failed && off < w->used) {
        ssize_t n = (ssize_t)syscall(SYS_write, w->fd, w->buf + off, w->used - off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        /* A write that returns 0 counts as failure too, otherwise the loop could go on forever. */
        if (n <= 0) {
            w->failed = 1;
            break;
        }
        off += (size_t)n;
    }
    w->used = 0;
}

static void w_put(writer_t *w, const void *data, size_t len)
{
    const unsigned char *p = data;
    while (len > 0 && !w->failed) {
        /* A full buffer is emptied only when more data comes. Putting 5000 bytes into an empty one
           copies 4096, flushes, then copies the other 904. */
        if (w->used == sizeof(w->buf)) {
            w_flush(w);
        }
        size_t room = sizeof(w->buf) - w->used;
        size_t n = len < room ? len : room;
        memcpy(w->buf + w->used, p, n);
        w->used += n;
        p += n;
        len -= n;
    }
}

RVK_API int write_random_conf(int fd, const rvk_random_conf_t *conf)
{
    writer_t w;
    w.fd = fd;
    w.failed = 0;
    w.used = 0;
    for (int i = 0; i < RVK_RS_COUNT; i++) {
        const rvk_random_map_t *map = &conf->map[i];
        uint32_t count = 0;
        /* Counted from the list and not taken from map->count, because a signal can arrive after
           append_value has linked a value but before it raised the count. */
        for (const rvk_random_value_t *v = map->head; v != NULL; v = v->next) {
            count++;
        }
        w_put(&w, &count, sizeof(count));
        for (const rvk_random_value_t *v = map->head; v != NULL; v = v->next) {
            w_put(&w, &v->len, sizeof(v->len));
            w_put(&w, v->bytes, v->len);
        }
    }
    /* Writes out the rest still in the buffer; the result is known only after this. */
    w_flush(&w);
    return w.failed ? -1 : 0;
}

/* Formats a small decimal number; async-signal-safe. */
static size_t fmt_uint(char *out, unsigned long v)
{
    char tmp[24];
    size_t n = 0;
    /* Digits come out lowest first, so 305 is collected as 5, 0, 3 and reversed below. The loop
       runs at least once, so 0 gives "0". No terminating null is added. */
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; i++) {
        out[i] = tmp[n - 1 - i];
    }
    return n;
}

/* A nonzero quiet skips every rvk_log call here, leaving direct system calls and plain memory
   work. */
void rvk_write_random_conf_safe(int quiet)
{
    const rvk_random_conf_t *conf = g_random_conf;
    if (conf == NULL || conf->mode != 0) {
        return;
    }
    uint64_t total = 0;
    for (int i = 0; i < RVK_RS_COUNT; i++) {
        total += conf->map[i].count;
    }
    if (total == 0) {
        if (!quiet) {
            rvk_log(LOG_INFO, "########## no random value record, do not write ##########\n");
        }
        return;
    }
    const char *file = g_rvk_random_record_file;
    size_t len = strlen(file);
    /* Leaves room for the temporary suffix: two dots, up to 20 digits of pid, 2 of attempt, and
       ".tmp" with its null come to 29 bytes. */
    if (len == 0 || len + 48 > sizeof(g_rvk_random_record_file)) {
        return;
    }
    /* "<file>.<pid>.<n>.tmp", created exclusively. */
    char tmp[RVK_PATH_SIZE + 64];
    memcpy(tmp, file, len);
    unsigned long pid = (unsigned long)syscall(SYS_getpid);
    int fd = -1;
    for (unsigned long attempt = 0; attempt < 100 && fd < 0; attempt++) {
        size_t n = len;
        tmp[n++] = '.';
        n += fmt_uint(tmp + n, pid);
        tmp[n++] = '.';
        n += fmt_uint(tmp + n, attempt);
        /* The 5 includes the terminating null, which fmt_uint does not write. */
        memcpy(tmp + n, ".tmp", 5);
        fd = (int)syscall(SYS_open, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        /* Only a name already taken is worth another number; any other error would repeat, so the
           loop stops. */
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        if (!quiet) {
            rvk_log(LOG_INFO, "open random record %s failed, function %s line %d\n", file, "write_rvk_random_conf",
                    __LINE__);
        }
        return;
    }
    int failed = write_random_conf(fd, conf) != 0;
    /* A write error may show up only at close, so a failing close also keeps the old record in
       place. */
    if (syscall(SYS_close, fd) != 0) {
        failed = 1;
    }
    /* A partly written file is never put in place of a complete one. */
    if (failed || syscall(SYS_rename, tmp, file) != 0) {
        syscall(SYS_unlink, tmp);
        if (!quiet) {
            rvk_log(LOG_INFO, "write random record %s failed, function %s line %d\n", file, "write_rvk_random_conf",
                    __LINE__);
        }
    }
}

RVK_API void write_rvk_random_conf(void)
{
    rvk_write_random_conf_safe(0);
}
