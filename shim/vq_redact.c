/*
 * Command-line redaction: turns a process's raw argument area into a short
 * summary of words known to be safe (program, script or package, subcommand,
 * port, address host) and, where it can, the project or package the script
 * runs from. Anything not positively recognised is dropped whole; nothing is
 * masked or shortened in place, so a secret can never survive in part.
 *
 * Pure: no state, no allocation, no system calls. Every read stays inside
 * [area, area + length) and every write inside the caller's capacities.
 */
#include "vq.h"

#include <stdint.h>
#include <string.h>

/* Walks the argument area once, splits each argument at blanks into words, and emits a word, drops
   it or notes what it says about the next one. One VqRa struct carries those notes from word to
   word and across arguments, so words must be taken in order. Argument 0 goes to the editor-title
   or program-name code first; later words go to the flag or the positional code, and a script path
   also feeds the origin search. Output passes through vq_ra_emit and vq_ra_set_origin, which write
   a whole token or nothing. */
enum {
    VQ_RA_MAX_ARGS = 4096,
    VQ_RA_MAX_TOKENS = 16,
    VQ_RA_MAX_TOKEN = 214,
    VQ_RA_MAX_WORD = 1023,
    VQ_RA_MAX_PROGRAM = 255,
    VQ_RA_MAX_ORIGIN = 96,
    VQ_RA_ORIGIN_LEVELS = 4,
    VQ_RA_MAX_VALUE = 32,
    VQ_RA_SECRET_MIN = 24,
    VQ_RA_SECRET_RUN = 20,
    VQ_RA_MAX_SCHEME = 32,
    VQ_RA_MAX_HOST = 253,
    VQ_RA_MAX_PORT = 5,
    VQ_RA_HOST_NAME_WINDOW = 25,
    VQ_RA_HOST_TITLE = 64,
    VQ_RA_HOST_DIGITS = 6
};

/* Everything one call keeps while it reads one process's arguments. */
typedef struct VqRa {
    char *summary;
    size_t capacity;
    size_t length;
    int tokens;
    char *origin;
    size_t origin_capacity;
    int origin_set;
    /* Drops the next word. It is not reset between arguments, so a flag that ends one argument
       reaches its value in the next. */
    int skip_next;
    int stop_argument;
    int port_value_next;
    int module_next;
    /* Set once the script, module or package has been chosen; later words then add no more than
       subcommands, addresses and known flags with their values. */
    int script_seen;
    int launcher;
    /* Set when the next plain word names a package. A launcher such as npm gets there only after
       exec, dlx or x, while npx starts out so. */
    int runner;
    int first_word;
    /* True when the current word is a complete argument after argument 0. A word cut at a blank
       may be half a path and must not give an origin. */
    int whole_argument;
} VqRa;

/* ---- Character classes (ASCII only: the locale must not change results) -- */

static int vq_ra_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static int vq_ra_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
static int vq_ra_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
static int vq_ra_letter(unsigned char c) { return vq_ra_upper(c) || vq_ra_lower(c); }
static int vq_ra_alnum(unsigned char c) { return vq_ra_letter(c) || vq_ra_digit(c); }

static int vq_ra_token_char(unsigned char c)
{
    return vq_ra_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '['
        || c == ']' || c == '_';
}

static int vq_ra_separator(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

static int vq_ra_all(const char *t, size_t n, int (*accept)(unsigned char))
{
    for (size_t i = 0; i < n; i++) {
        if (!accept((unsigned char)t[i]))
            return 0;
    }
    return 1;
}

/* Index of the first `c` in t[from, n), or n. */
static size_t vq_ra_find(const char *t, size_t n, size_t from, char c)
{
    for (size_t i = from; i < n; i++) {
        if (t[i] == c)
            return i;
    }
    return n;
}

static int vq_ra_has(const char *t, size_t n, char c) { return vq_ra_find(t, n, 0, c) < n; }

/* ---- Text predicates ------------------------------------------------------ */

static int vq_ra_eq(const char *text, size_t length, const char *word)
{
    size_t w = strlen(word);
    return w == length && memcmp(text, word, w) == 0;
}

/* Only text is folded to lower case, so key must be given in lower case. An empty key matches
   nothing. */
static int vq_ra_contains_ci(const char *text, size_t length, const char *key)
{
    size_t k = strlen(key);
    if (k == 0 || length < k)
        return 0;
    for (size_t i = 0; i + k <= length; i++) {
        size_t j = 0;
        while (j < k) {
            unsigned char c = (unsigned char)text[i + j];
            if (vq_ra_upper(c))
                c = (unsigned char)(c - 'A' + 'a');
            if (c != (unsigned char)key[j])
                break;
            j++;
        }
        if (j == k)
            return 1;
    }
    return 0;
}

static int vq_ra_in(const char *text, size_t length, const char *const *table, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (vq_ra_eq(text, length, table[i]))
            return 1;
    }
    return 0;
}

#define VQ_RA_COUNT(table) (sizeof(table) / sizeof((table)[0]))

static int vq_ra_is_launcher(const char *name, size_t length)
{
    static const char *const launchers[] = {"npm", "npx", "pnpm", "pnpx", "yarn",
                                            "bun", "bunx", "uvx", "npm-cli.js", "npx-cli.js"};
    return vq_ra_in(name, length, launchers, VQ_RA_COUNT(launchers));
}

static int vq_ra_runner_program(const char *name, size_t length)
{
    static const char *const runners[] = {"npx", "pnpx", "bunx", "uvx"};
    return vq_ra_in(name, length, runners, VQ_RA_COUNT(runners));
}

static int vq_ra_runner_script(const char *name, size_t length)
{
    static const char *const runners[] = {"npx-cli.js", "npx", "pnpx", "bunx", "uvx"};
    return vq_ra_in(name, length, runners, VQ_RA_COUNT(runners));
}

/* Matches anywhere in the name and in either case, so unrelated flags are caught too: "--keyboard"
   contains "key" and is dropped with its value. */
static int vq_ra_sensitive_key(const char *key, size_t length)
{
    static const char *const keys[] = {"token", "secret", "key",     "pass",   "pwd",
                                       "auth",  "cred",   "session", "cookie", "bearer"};
    for (size_t i = 0; i < VQ_RA_COUNT(keys); i++) {
        if (vq_ra_contains_ci(key, length, keys[i]))
            return 1;
    }
    return 0;
}

/* Any '/' makes a word script-like, whatever its ending. ':' and '@' rule it out first, so
   addresses and versioned packages do not pass as files. A bare ".js" fails because the name must
   be longer than the extension. */
static int vq_ra_script_like(const char *text, size_t length)
{
    static const char *const extensions[] = {".js", ".mjs", ".cjs", ".ts", ".mts", ".cts", ".jsx", ".tsx",
                                             ".py", ".rb",  ".sh",  ".php", ".pl", ".lua", ".jar"};
    if (vq_ra_has(text, length, ':') || vq_ra_has(text, length, '@'))
        return 0;
    if (vq_ra_has(text, length, '/'))
        return 1;
    for (size_t i = 0; i < VQ_RA_COUNT(extensions); i++) {
        size_t e = strlen(extensions[i]);
        if (length > e && memcmp(text + length - e, extensions[i], e) == 0)
            return 1;
    }
    return 0;
}

static int vq_ra_shared_dir(const char *name, size_t length)
{
    static const char *const shared[] = {"Users",   "home",      "opt",     "usr",       "var",      "tmp",
                                         "private", "Applications", "Library", "Volumes", "System",
                                         "etc",     "Documents", "Desktop", "Downloads", "homebrew", "local"};
    return vq_ra_in(name, length, shared, VQ_RA_COUNT(shared));
}

static int vq_ra_digit_or_dot(unsigned char c) { return vq_ra_digit(c) || c == '.'; }

static int vq_ra_layout_dir(const char *name, size_t length)
{
    static const char *const layout[] = {
        "dist",   "build",  "bin",        "lib",          "libexec", "src",     "out",       "cjs",
        "esm",    "server", "scripts",    "script",       "js",      "app",     "cli",       "main",
        "output", "standalone", "release", "debug",       "current", "node_modules", "dev", "prod",
        "target", "public", "static",     "Helpers",      "MacOS",   "Contents", "Resources", "Frameworks",
        "hooks"};
    if (length == 0 || name[0] == '.')
        return 1;
    /* Version folders such as "1.2.3" count as layout and are climbed past. */
    if (vq_ra_all(name, length, vq_ra_digit_or_dot))
        return 1;
    return vq_ra_in(name, length, layout, VQ_RA_COUNT(layout));
}

static int vq_ra_run_char(unsigned char c) { return vq_ra_alnum(c) || c == '=' || c == '+'; }

static int vq_ra_plain_char(unsigned char c)
{
    return vq_ra_alnum(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_';
}

/* Tokens, keys and passwords: a long run of base64-ish bytes that mixes in a
 * digit or mixed case, or a whole word of key-like bytes with digit and letter. */
static int vq_ra_looks_secret(const char *text, size_t length)
{
    if (length < VQ_RA_SECRET_MIN)
        return 0;
    size_t i = 0;
    while (i < length) {
        if (!vq_ra_run_char((unsigned char)text[i])) {
            i++;
            continue;
        }
        size_t start = i;
        int digits = 0, uppers = 0, lowers = 0;
        while (i < length && vq_ra_run_char((unsigned char)text[i])) {
            unsigned char c = (unsigned char)text[i];
            digits += vq_ra_digit(c);
            uppers += vq_ra_upper(c);
            lowers += vq_ra_lower(c);
            i++;
        }
        /* Thirty lower-case letters in a row pass this test; one digit or two capitals among them
           do not. */
        if (i - start >= VQ_RA_SECRET_RUN && (digits > 0 || (uppers >= 2 && lowers >= 1)))
            return 1;
    }
    int digit = 0, letter = 0;
    for (size_t j = 0; j < length; j++) {
        unsigned char c = (unsigned char)text[j];
        /* One byte outside the key-like set, such as a dot, ends this second test with 0.
           "typescript-language-server" (26 bytes) has no digit and passes, while
           "model-context-protocol-v2" (25 bytes) counts as a secret. */
        if (!vq_ra_plain_char(c) || c == '/')
            return 0;
        digit |= vq_ra_digit(c);
        letter |= vq_ra_letter(c);
    }
    return digit && letter;
}

/* ---- Output --------------------------------------------------------------- */

static int vq_ra_emit(VqRa *s, const char *token, size_t length)
{
    /* Appends one token, with a blank before it unless it is the first, or leaves the summary as
       it was and returns 0. One byte outside the allowed set refuses the entire token. Callers
       ignore the result, so a token that does not fit is missing while a shorter one after it may
       still go in. */
    if (length < 1 || length > VQ_RA_MAX_TOKEN || s->tokens >= VQ_RA_MAX_TOKENS)
        return 0;
    if (!vq_ra_all(token, length, vq_ra_token_char))
        return 0;
    size_t space = s->tokens > 0 ? 1 : 0;
    /* length < capacity always holds, so the room left is never negative. */
    if (space + length + 1 > s->capacity - s->length)
        return 0;
    if (space)
        s->summary[s->length++] = ' ';
    memcpy(s->summary + s->length, token, length);
    s->length += length;
    s->summary[s->length] = '\0';
    s->tokens++;
    return 1;
}

/* Tests for secrets itself, because folder names arrive here unchecked. The first success sets
   origin_set, after which vq_ra_origin returns at once, so the first path that gives a name wins. */
static int vq_ra_set_origin(VqRa *s, const char *name, size_t length)
{
    if (length < 1 || length > VQ_RA_MAX_ORIGIN || length >= s->origin_capacity)
        return 0;
    if (!vq_ra_all(name, length, vq_ra_token_char) || vq_ra_looks_secret(name, length))
        return 0;
    memcpy(s->origin, name, length);
    s->origin[length] = '\0';
    s->origin_set = 1;
    return 1;
}

/* ---- Origin ----------------------------------------------------------------- */

/* The nearest non-empty path component ending at or before `*pos`; moves
 * `*pos` to that component's first byte. 0 when none is left. */
static int vq_ra_component_before(const char *w, size_t *pos, size_t *start, size_t *end)
{
    size_t p = *pos;
    while (p > 0 && w[p - 1] == '/')
        p--;
    if (p == 0)
        return 0;
    *end = p;
    while (p > 0 && w[p - 1] != '/')
        p--;
    *start = p;
    *pos = p;
    return 1;
}

/* The nearest non-empty component starting at or after `*pos` and before
 * `limit`; moves `*pos` past it. */
static int vq_ra_component_after(const char *w, size_t limit, size_t *pos, size_t *start, size_t *end)
{
    size_t p = *pos;
    while (p < limit && w[p] == '/')
        p++;
    if (p >= limit)
        return 0;
    *start = p;
    p = vq_ra_find(w, limit, p, '/');
    *end = p;
    *pos = p;
    return 1;
}

/* Looks at the folders of the path, not at its file name, and tries two forms. The package form
   takes the folder after the last node_modules; the project form, skipped with node_module_only,
   climbs from the file towards the root. "/srv/shop/dist/index.js" steps over dist and gives
   "shop". */
static void vq_ra_origin(VqRa *s, const char *w, size_t n, int node_module_only)
{
    static const char node_modules[] = "node_modules/";
    const size_t nm = sizeof node_modules - 1;

    if (!s->origin || s->origin_capacity < 2 || s->origin_set || !s->whole_argument)
        return;
    size_t dir = n;
    while (dir > 0 && w[dir - 1] != '/')
        dir--;
    if (dir == 0)
        return; /* no "/" at all */
    dir--;      /* the directory part is w[0, dir) */

    if (dir >= nm - 1) {
        size_t found = dir;
        for (size_t i = 0; i + nm <= dir; i++) {
            /* Needs a component boundary in front, so "my_node_modules/" is no match. The loop
               keeps the last hit, since nested installs put the package that owns the file
               deepest. */
            if ((i == 0 || w[i - 1] == '/') && memcmp(w + i, node_modules, nm) == 0)
                found = i;
        }
        if (found < dir) {
            size_t pos = found + nm, a = 0, b = 0;
            while (vq_ra_component_after(w, dir, &pos, &a, &b)) {
                /* Dot folders such as .bin and .pnpm hold links or a store and are not packages
                   themselves. */
                if (w[a] == '.')
                    continue;
                size_t c = 0, d = 0;
                if (w[a] == '@' && vq_ra_component_after(w, dir, &pos, &c, &d)) {
                    /* Scope and name, joined by one "/" even across a doubled one. */
                    char name[VQ_RA_MAX_ORIGIN + 1];
                    size_t total = (b - a) + 1 + (d - c);
                    if (total <= VQ_RA_MAX_ORIGIN) {
                        memcpy(name, w + a, b - a);
                        name[b - a] = '/';
                        memcpy(name + (b - a) + 1, w + c, d - c);
                        vq_ra_set_origin(s, name, total);
                    }
                } else {
                    vq_ra_set_origin(s, w + a, b - a);
                }
                return;
            }
            /* Inside node_modules but without a package folder. The project form must not run
               here, as it would climb out and name the surrounding project instead. */
            return;
        }
    }
    if (node_module_only || dir == 0)
        return;

    /* Project form: climb past build-layout folders to the first real name,
     * unless a shared system folder or the home folder itself comes first. */
    size_t pos = dir, a = 0, b = 0;
    int levels = 0;
    while (vq_ra_component_before(w, &pos, &a, &b)) {
        if (vq_ra_shared_dir(w + a, b - a))
            return;
        if (vq_ra_layout_dir(w + a, b - a)) {
            if (++levels >= VQ_RA_ORIGIN_LEVELS)
                return;
            continue;
        }
        /* A copy of pos, to look one folder further up without moving on. A folder right under
           Users or home carries an account name, which must not become the origin. */
        size_t c = 0, d = 0, up = pos;
        if (vq_ra_component_before(w, &up, &c, &d)
            && (vq_ra_eq(w + c, d - c, "Users") || vq_ra_eq(w + c, d - c, "home")))
            return;
        vq_ra_set_origin(s, w + a, b - a);
        return;
    }
}

/* ---- Words ------------------------------------------------------------------ */

static int vq_ra_short_value(const char *t, size_t n)
{
    /* A port number or a prebuilt name: short and plain. */
    return n >= 1 && n <= VQ_RA_MAX_VALUE && vq_ra_all(t, n, vq_ra_alnum);
}

static int vq_ra_scheme_char(unsigned char c) { return vq_ra_alnum(c) || c == '+' || c == '-' || c == '.'; }
static int vq_ra_host_char(unsigned char c) { return vq_ra_alnum(c) || c == '-' || c == '.' || c == '_'; }
static int vq_ra_literal_char(unsigned char c) { return vq_ra_alnum(c) || c == ':' || c == '.'; }

/* scheme://host[:port] of an address; user information, path, query and
 * fragment never leave. Adds nothing unless every part is well formed. */
static void vq_ra_address(VqRa *s, const char *w, size_t n, size_t p)
{
    if (p < 1 || p > VQ_RA_MAX_SCHEME || !vq_ra_all(w, p, vq_ra_scheme_char))
        return;
    size_t auth = p + 3, auth_end = auth;
    while (auth_end < n && w[auth_end] != '/' && w[auth_end] != '?' && w[auth_end] != '#')
        auth_end++;
    size_t host = auth;
    for (size_t i = auth; i < auth_end; i++) {
        /* The last '@' counts, so an '@' inside the user information cannot leave part of it in
           the host. */
        if (w[i] == '@')
            host = i + 1;
    }
    size_t host_end = host;
    /* An IPv6 literal holds colons, so its brackets mark where the host ends; they are kept in the
       token. */
    if (host < auth_end && w[host] == '[') {
        size_t close = vq_ra_find(w, auth_end, host + 1, ']');
        if (close >= auth_end || !vq_ra_all(w + host + 1, close - host - 1, vq_ra_literal_char))
            return;
        host_end = close + 1;
    } else {
        while (host_end < auth_end && vq_ra_host_char((unsigned char)w[host_end]))
            host_end++;
    }
    size_t host_len = host_end - host;
    if (host_len < 1 || host_len > VQ_RA_MAX_HOST)
        return;
    size_t port_len = 0;
    if (host_end < auth_end) {
        port_len = auth_end - host_end - 1;
        /* Anything left after the host has to be a colon and one to five digits; otherwise the
           entire address is dropped, not just its tail. */
        if (w[host_end] != ':' || port_len < 1 || port_len > VQ_RA_MAX_PORT
            || !vq_ra_all(w + host_end + 1, port_len, vq_ra_digit))
            return;
    }
    char token[VQ_RA_MAX_SCHEME + 3 + VQ_RA_MAX_HOST + 1 + VQ_RA_MAX_PORT];
    size_t t = 0;
    memcpy(token, w, p);
    t += p;
    memcpy(token + t, "://", 3);
    t += 3;
    memcpy(token + t, w + host, host_len);
    t += host_len;
    if (port_len > 0) {
        token[t++] = ':';
        memcpy(token + t, w + host_end + 1, port_len);
        t += port_len;
    }
    /* The buffer can take 294 bytes, but vq_ra_emit refuses more than 214, so an address with a
       very long host is left out. */
    vq_ra_emit(s, token, t);
}

/* Decides on a word that is not a flag. The order of the tests matters: addresses and assignments
   go first, subcommands are accepted even after the script, and only then does script_seen shut
   out further names. A word that fits none of the cases is dropped. */
static void vq_ra_positional(VqRa *s, const char *w, size_t n)
{
    size_t scheme = n;
    for (size_t i = 0; i + 3 <= n; i++) {
        if (w[i] == ':' && w[i + 1] == '/' && w[i + 2] == '/') {
            scheme = i;
            break;
        }
    }
    if (scheme < n) {
        /* An '=' before the scheme makes the word an assignment, such as KEY=address, whose name
           and value both stay out. */
        if (!vq_ra_has(w, scheme, '='))
            vq_ra_address(s, w, n, scheme);
        return;
    }
    if (vq_ra_has(w, n, '='))
        return;
    int script_like = vq_ra_script_like(w, n);
    /* A long path with digits in it could fail the secret test as a whole, so an ordinary script
       path skips it here; its file name, the part that is emitted, is tested further down. */
    if (!(vq_ra_has(w, n, '/') && script_like && !s->runner) && vq_ra_looks_secret(w, n))
        return;

    /* Subcommands say what a program does; Django's "runserver" tells its
     * development server from the project's other commands. */
    static const char *const sub[] = {"mcp", "serve", "dev", "start", "run", "exec", "watch", "dlx", "x", "runserver"};
    if (vq_ra_in(w, n, sub, VQ_RA_COUNT(sub))) {
        int exec_like = vq_ra_eq(w, n, "exec") || vq_ra_eq(w, n, "dlx") || vq_ra_eq(w, n, "x");
        /* In "npm exec tool@2", exec turns the launcher into a runner, so the next word is read as
           a package and gives "tool". */
        if (s->launcher && exec_like)
            s->runner = 1;
        if (!vq_ra_eq(w, n, "x"))
            vq_ra_emit(s, w, n);
        return;
    }
    if (s->script_seen)
        return;
    if (s->runner && w[0] != '.' && w[0] != '/') {
        /* A package name without its version; a scope's leading "@" stays. */
        s->script_seen = 1;
        vq_ra_emit(s, w, vq_ra_find(w, n, 1, '@'));
        return;
    }
    if (script_like) {
        size_t base = n;
        while (base > 0 && w[base - 1] != '/')
            base--;
        const char *file = w + base;
        size_t file_len = n - base;
        /* An interpreter running a launcher, such as node with npm-cli.js, sets the launcher state
           but not script_seen, so the real script or package can still follow. */
        if (vq_ra_is_launcher(file, file_len)) {
            s->launcher = 1;
            if (vq_ra_runner_script(file, file_len))
                s->runner = 1;
            if (!vq_ra_looks_secret(file, file_len))
                vq_ra_emit(s, file, file_len);
            return;
        }
        s->script_seen = 1;
        if (!vq_ra_looks_secret(file, file_len))
            vq_ra_emit(s, file, file_len);
        vq_ra_origin(s, w, n, 0);
        return;
    }
    /* A path with '@' in it, such as one under a scoped package, is not script-like. It adds
       nothing to the summary but can still give the package origin. */
    if (w[0] == '/' && vq_ra_has(w, n, '@') && !vq_ra_has(w, n, ':'))
        vq_ra_origin(s, w, n, 1);
}

static void vq_ra_flag(VqRa *s, const char *w, size_t n)
{
    static const char *const drop[] = {
        "-e",       "--env",     "--token",  "--key",    "--password", "--api-key",
        "--secret", "--header",  "-H",       "--auth",   "--cookie",   "--env-file",
        "-r",       "--require", "--import", "--loader", "--experimental-loader",
        "-c",       "--config",  "--cwd",    "--prefix", "-p",         "--package",
        "--from",   "--with",    "--user",   "--data",   "--url",      "--workspace"};
    size_t key = vq_ra_find(w, n, 0, '=');
    int joined = key < n;
    /* The name is tested up to its '='. A joined value goes with this word, while a separate one
       is dropped through skip_next. */
    if (vq_ra_sensitive_key(w, key) || vq_ra_in(w, key, drop, VQ_RA_COUNT(drop))) {
        if (!joined)
            s->skip_next = 1;
        return;
    }
    /* Short flags with the value attached, such as -Hvalue. Nothing is left pending, so the next
       word is read as usual. */
    if (n >= 3 && (w[1] == 'H' || w[1] == 'e'))
        return;
    if (vq_ra_eq(w, key, "--stdio") || vq_ra_eq(w, key, "--inspect")) {
        vq_ra_emit(s, w, key);
        return;
    }
    if (vq_ra_eq(w, key, "--port") || vq_ra_eq(w, key, "--prebuilt")) {
        /* The name stands even if the value is refused: "--port=3000" becomes "--port 3000", while
           a value with punctuation in it leaves "--port" alone. */
        vq_ra_emit(s, w, key);
        if (!joined)
            s->port_value_next = 1;
        else if (vq_ra_short_value(w + key + 1, n - key - 1))
            vq_ra_emit(s, w + key + 1, n - key - 1);
        return;
    }
    /* An unlisted flag ends here with no output and nothing pending, so the word after it is
       judged on its own. */
    if (vq_ra_eq(w, n, "-m"))
        s->module_next = 1;
}

/* Settles what earlier words left pending before it judges the word itself, in the order skip,
   port value, module. A pending mark is cleared when its turn comes, so it covers one word. The
   caller skips blanks, so n is at least 1 and w[0] can be read. */
static void vq_ra_word(VqRa *s, const char *w, size_t n)
{
    if (n > VQ_RA_MAX_WORD) {
        /* Not examined. When it was a flag's separate value it still ends
         * that argument, as any other value would. */
        if (s->skip_next && s->first_word)
            s->stop_argument = 1;
        s->first_word = 0;
        s->skip_next = 0;
        return;
    }
    int first = s->first_word;
    s->first_word = 0;
    if (s->skip_next) {
        s->skip_next = 0;
        /* A dropped value that opens an argument takes the rest of that argument with it: after
           "--header", the argument "Name: a b" goes whole. When flag and value are folded into one
           argument, only the single word is dropped. */
        if (first)
            s->stop_argument = 1;
        return;
    }
    if (vq_ra_contains_ci(w, n, "bearer") || vq_ra_eq(w, n, "Basic") || vq_ra_contains_ci(w, n, "authorization")) {
        s->skip_next = 1;
        return;
    }
    if (s->port_value_next) {
        s->port_value_next = 0;
        if (w[0] != '-') {
            if (vq_ra_short_value(w, n))
                vq_ra_emit(s, w, n);
            return;
        }
    }
    if (s->module_next) {
        s->module_next = 0;
        if (w[0] != '-') {
            /* A module name counts as the script; with one already chosen, the word is judged like
               any other. */
            if (!s->script_seen && !vq_ra_looks_secret(w, n)) {
                s->script_seen = 1;
                vq_ra_emit(s, w, n);
            } else {
                vq_ra_positional(s, w, n);
            }
            return;
        }
    }
    if (w[0] == '-')
        vq_ra_flag(s, w, n);
    else
        vq_ra_positional(s, w, n);
}

/* Runs the word loop over arg[from, n). */
static void vq_ra_argument(VqRa *s, const char *arg, size_t n, size_t from, int is_first_argument)
{
    s->first_word = 1;
    s->stop_argument = 0;
    size_t p = from;
    while (p < n && !s->stop_argument) {
        while (p < n && vq_ra_separator((unsigned char)arg[p]))
            p++;
        if (p >= n)
            break;
        size_t q = p;
        while (q < n && !vq_ra_separator((unsigned char)arg[q]))
            q++;
        /* In "/srv/my shop/app.js" the words are "/srv/my" and "shop/app.js"; neither spans the
           argument, so neither gives an origin. */
        s->whole_argument = !is_first_argument && p == 0 && q == n;
        vq_ra_word(s, arg + p, q - p);
        p = q;
    }
}

/* Offset just past the first occurrence of marker[0, m) in a[0, n), or n. */
static size_t vq_ra_after(const char *a, size_t n, const char *marker, size_t m)
{
    for (size_t i = 0; i + m <= n; i++) {
        if (memcmp(a + i, marker, m) == 0)
            return i + m;
    }
    return n;
}

/* Where the host's name begins in an extension host's title, or n. The
 * editor rewrites the host's argument area with the title, "extension-host
 * (NAME) ...", possibly behind its own name or a helper's name and a colon
 * ("... Helper (Plugin): extension-host (NAME) ..."). */
static size_t vq_ra_host_name(const char *a, size_t n)
{
    static const char helper[] = "Helper (Plugin): extension-host (";
    static const char title[] = "extension-host (";
    static const char named[] = ": extension-host (";
    size_t at = vq_ra_after(a, n, helper, sizeof helper - 1);
    if (at < n)
        return at;
    if (n > sizeof title - 1 && memcmp(a, title, sizeof title - 1) == 0)
        return sizeof title - 1;
    return vq_ra_after(a, n, named, sizeof named - 1);
}

/* An editor's extension host names its window in its title; that one token
 * (editor host name, window title, window number) is its whole summary. */
static int vq_ra_editor_host(VqRa *s, const char *a, size_t n)
{
    /* Builds one token from the title, or returns 0 so that the argument is read as an ordinary
       command line. "extension-host (worker) shop [2-1]" becomes "extension-host:worker:shop:2". */
    size_t name = vq_ra_host_name(a, n);
    if (name >= n)
        return 0;
    size_t window = n - name < VQ_RA_HOST_NAME_WINDOW ? n - name : VQ_RA_HOST_NAME_WINDOW;
    size_t close = vq_ra_find(a, name + window, name, ')');
    if (close >= name + window)
        return 0;
    size_t title = close + 1;
    while (title < n && a[title] == ' ')
        title++;
    size_t bracket = n;
    /* Searched from the end, since a window title may hold a '[' of its own. */
    for (size_t i = n; i > title; i--) {
        if (a[i - 1] == '[') {
            bracket = i - 1;
            break;
        }
    }
    if (bracket == n)
        return 0;
    size_t title_end = bracket;
    while (title_end > title && a[title_end - 1] == ' ')
        title_end--;
    if (title_end == title)
        return 0;
    size_t digits = 0;
    while (bracket + 1 + digits < n && digits < VQ_RA_HOST_DIGITS
           && vq_ra_digit((unsigned char)a[bracket + 1 + digits]))
        digits++;
    if (digits == 0)
        return 0;

    char token[sizeof "extension-host:" + VQ_RA_HOST_NAME_WINDOW + VQ_RA_HOST_TITLE + VQ_RA_HOST_DIGITS + 2];
    size_t t = sizeof "extension-host:" - 1;
    memcpy(token, "extension-host:", t);
    /* Other bytes are replaced one for one, here and in the title, so that vq_ra_emit does not
       refuse the token; a multi-byte character becomes several fill characters. */
    for (size_t i = name; i < close; i++)
        token[t++] = vq_ra_alnum((unsigned char)a[i]) ? a[i] : '-';
    token[t++] = ':';
    size_t title_part = t;
    size_t title_len = title_end - title < VQ_RA_HOST_TITLE ? title_end - title : VQ_RA_HOST_TITLE;
    for (size_t i = 0; i < title_len; i++) {
        unsigned char c = (unsigned char)a[title + i];
        token[t++] = (vq_ra_alnum(c) || c == '-' || c == '.') ? (char)c : '_';
    }
    /* A title that looks like a key is not written as a title; returning 0 hands the argument to
       the normal word rules. */
    if (vq_ra_looks_secret(token + title_part, title_len))
        return 0;
    token[t++] = ':';
    memcpy(token + t, a + bracket + 1, digits);
    t += digits;
    vq_ra_emit(s, token, t);
    return 1;
}

/* Adds the program's own name from argument 0; returns how much of the
 * argument that consumed. */
static size_t vq_ra_program(VqRa *s, const char *a, size_t n, const char *exe, size_t exe_len)
{
    size_t end;
    /* An executable path with spaces in it (an app's binary) is one word, but
     * only when nothing suggests arguments were folded into it. */
    if (n == exe_len && n > 0 && memcmp(a, exe, n) == 0 && a[0] == '/' && !vq_ra_has(a, n, '=')
        && !vq_ra_has(a, n, '@') && !vq_ra_has(a, n, ':') && !vq_ra_contains_ci(a, n, " -"))
        end = n;
    else
        end = vq_ra_find(a, n, 0, ' ');
    size_t base = end;
    while (base > 0 && a[base - 1] != '/')
        base--;
    size_t len = end - base;
    if (len > VQ_RA_MAX_PROGRAM)
        len = VQ_RA_MAX_PROGRAM;
    char name[VQ_RA_MAX_PROGRAM + 1];
    /* A space would split the token in the summary, so an executable "/Applications/My App" gives
       "My_App". */
    for (size_t i = 0; i < len; i++)
        name[i] = a[base + i] == ' ' ? '_' : a[base + i];
    if (vq_ra_is_launcher(name, len))
        s->launcher = 1;
    if (vq_ra_runner_program(name, len))
        s->runner = 1;
    vq_ra_emit(s, name, len);
    return end;
}

/* Expects a four-byte argument count in native byte order, the executable path, NUL padding and
   then the NUL-separated arguments. Returns the summary's length; 0 also stands for an area that
   cannot be read this way. Both outputs are emptied before the area is looked at, so an early
   return leaves valid strings. */
size_t vq_redact_args_origin(const char *area, size_t length, char *summary, size_t summary_capacity,
                             char *origin, size_t origin_capacity)
{
    if (origin && origin_capacity > 0)
        origin[0] = '\0';
    if (!summary || summary_capacity == 0)
        return 0;
    summary[0] = '\0';
    if (!area || length < 4)
        return 0;
    uint32_t argc;
    /* Copied because area need not be aligned for a uint32_t. */
    memcpy(&argc, area, sizeof argc);
    if (argc > VQ_RA_MAX_ARGS)
        return 0;
    size_t exe_end = vq_ra_find(area, length, 4, '\0');
    if (exe_end >= length)
        return 0;
    size_t pos = exe_end;
    while (pos < length && area[pos] == '\0')
        pos++;

    VqRa s;
    memset(&s, 0, sizeof s);
    s.summary = summary;
    s.capacity = summary_capacity;
    s.origin = origin;
    s.origin_capacity = origin ? origin_capacity : 0;

    /* The count ends the loop even when the area goes on, so bytes behind the last argument are
       not read as words. After an unterminated last argument pos steps past length, which the
       second test catches. */
    for (uint32_t i = 0; i < argc && pos < length; i++) {
        size_t end = vq_ra_find(area, length, pos, '\0');
        const char *arg = area + pos;
        size_t n = end - pos;
        size_t from = 0;
        if (i == 0) {
            if (vq_ra_editor_host(&s, arg, n))
                return s.length;
            from = vq_ra_program(&s, arg, n, area + 4, exe_end - 4);
        }
        vq_ra_argument(&s, arg, n, from, i == 0);
        pos = end + 1;
    }
    return s.length;
}

size_t vq_redact_args(const char *area, size_t length, char *summary, size_t summary_capacity)
{
    return vq_redact_args_origin(area, length, summary, summary_capacity, NULL, 0);
}

/* Gives only the package form, from the path of a file: the last component is taken as the file
   and not searched. whole_argument is set by hand because vq_ra_origin does nothing without it. */
size_t vq_package_origin(const char *path, size_t length, char *origin, size_t origin_capacity)
{
    if (!origin || origin_capacity == 0)
        return 0;
    origin[0] = '\0';
    VqRa s;
    memset(&s, 0, sizeof s);
    s.origin = origin;
    s.origin_capacity = origin_capacity;
    s.whole_argument = 1;
    vq_ra_origin(&s, path, length, 1);
    return s.origin_set ? strlen(origin) : 0;
}
