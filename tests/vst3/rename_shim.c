/* A preloaded library (LD_PRELOAD) that makes the file system under a program answer renames and links the way
 * NFS and most FUSE file systems do, and that can slow down or fail one of them, or a removal, for the tests of
 * the command-line host's outputs. It takes rename, renameat, renameat2, link, linkat, unlink and unlinkat; each
 * goes to the system call itself. A NAME below is a file name or a shell pattern of one ("out.wav.*.tmp"). Set in
 * the environment:
 *
 *   ULM_SHIM_NO_FLAGS=1     renameat2 takes no flags, as on NFS: ENOENT for a missing old name, and for
 *                           RENAME_EXCHANGE onto a missing new one; EEXIST for RENAME_NOREPLACE onto a name that is
 *                           taken; EINVAL otherwise (the kernel's own checks answer before the file system's).
 *   ULM_SHIM_NO_LINKS=1     link and linkat say EPERM, as on a file system without hard links.
 *   ULM_SHIM_STALL=NAME:MS  the first call of these whose old or new name is the file NAME (in any folder) waits
 *                           MS milliseconds before it is made (a stop signal does not cut the wait short), and says
 *                           "rename shim: stalling on NAME" on the standard error first.
 *   ULM_SHIM_FAIL=NAME:ERR  every rename onto a name whose file name is NAME fails with the error number ERR.
 *   ULM_SHIM_FAIL_PLAIN=NAME:ERR  the same for a rename without flags only: one with flags is refused by
 *                           ULM_SHIM_NO_FLAGS first, as NFS refuses it before the server is asked.
 *   ULM_SHIM_FAIL_AGAIN=NAME:ERR  every rename onto NAME after the first that reached the file system fails with
 *                           ERR: an output renamed into place that cannot be put back.
 *   ULM_SHIM_KEEP=NAME:ERR  every removal (unlink, unlinkat) of a file whose file name is NAME and that is there
 *                           fails with the error number ERR, as a file server may refuse one.
 *   ULM_SHIM_LOG=1          every refused flag or link is said on the standard error ("rename shim: ...").
 *   ULM_SHIM_THREAD=1       a thread of the shim's own runs beside the program's, its signals not held off, as a
 *                           plug-in's threads do: a signal sent to the process while the program's thread holds
 *                           it off is handled there.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

#define EXPORT __attribute__((visibility("default")))

static int g_stalled;
static int g_renamedOnto;

static void* idle(void* unused)
{
    (void)unused;
    for (;;)
        pause();
    return NULL;
}

__attribute__((constructor)) static void startThread(void)
{
    const char* value = getenv("ULM_SHIM_THREAD");
    pthread_t thread;
    if (value && strcmp(value, "1") == 0 && pthread_create(&thread, NULL, idle, NULL) == 0)
        pthread_detach(thread);
}

static int enabled(const char* variable)
{
    const char* value = getenv(variable);
    return value && *value && strcmp(value, "0") != 0;
}

static const char* fileName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Whether the variable is NAME:NUMBER with NAME the file name of path (or a pattern it matches); the number in
 * number. */
static int names(const char* variable, const char* path, long* number)
{
    const char* value = getenv(variable);
    const char* colon = value ? strrchr(value, ':') : NULL;
    if (!colon || !path || (size_t)(colon - value) >= 4096)
        return 0;
    char pattern[4096];
    memcpy(pattern, value, (size_t)(colon - value));
    pattern[colon - value] = 0;
    if (fnmatch(pattern, fileName(path), 0) != 0)
        return 0;
    *number = strtol(colon + 1, NULL, 10);
    return 1;
}

static void say(const char* what, const char* name)
{
    char line[4400];
    const int n = snprintf(line, sizeof line, "rename shim: %s %s\n", what, name);
    if (n > 0)
        (void)!write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static void stallOn(const char* from, const char* to)
{
    long ms = 0;
    const char* name = names("ULM_SHIM_STALL", from, &ms) ? from : names("ULM_SHIM_STALL", to, &ms) ? to : NULL;
    if (!name || __atomic_exchange_n(&g_stalled, 1, __ATOMIC_SEQ_CST))
        return;
    say("stalling on", fileName(name));
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
    {
    }
}

static int failWith(int error)
{
    errno = error;
    return -1;
}

static int exists(int dir, const char* path)
{
    struct stat st;
    return fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

EXPORT int renameat2(int olddir, const char* from, int newdir, const char* to, unsigned int flags)
{
    const int saved = errno;
    stallOn(from, to);
    long error = 0;
    if (names("ULM_SHIM_FAIL", to, &error))
        return failWith((int)error);
    if (flags != 0 && enabled("ULM_SHIM_NO_FLAGS"))
    {
        int answer = EINVAL;
        if (!exists(olddir, from) || ((flags & RENAME_EXCHANGE) && !exists(newdir, to)))
            answer = ENOENT;
        else if ((flags & RENAME_NOREPLACE) && exists(newdir, to))
            answer = EEXIST;
        if (enabled("ULM_SHIM_LOG"))
            say(flags & RENAME_EXCHANGE ? "refused RENAME_EXCHANGE onto" : "refused RENAME_NOREPLACE onto",
                fileName(to));
        return failWith(answer);
    }
    if (flags == 0 && names("ULM_SHIM_FAIL_PLAIN", to, &error))
        return failWith((int)error);
    if (names("ULM_SHIM_FAIL_AGAIN", to, &error) && __atomic_fetch_add(&g_renamedOnto, 1, __ATOMIC_SEQ_CST) > 0)
        return failWith((int)error);
    errno = saved;
    return (int)syscall(SYS_renameat2, olddir, from, newdir, to, flags);
}

EXPORT int renameat(int olddir, const char* from, int newdir, const char* to)
{
    return renameat2(olddir, from, newdir, to, 0);
}

EXPORT int rename(const char* from, const char* to)
{
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

EXPORT int linkat(int olddir, const char* from, int newdir, const char* to, int flags)
{
    stallOn(from, to);
    if (enabled("ULM_SHIM_NO_LINKS"))
    {
        if (enabled("ULM_SHIM_LOG"))
            say("refused a link to", fileName(to));
        return failWith(EPERM);
    }
    return (int)syscall(SYS_linkat, olddir, from, newdir, to, flags);
}

EXPORT int link(const char* from, const char* to)
{
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

EXPORT int unlinkat(int dir, const char* path, int flags)
{
    long error = 0;
    if (names("ULM_SHIM_KEEP", path, &error) && exists(dir, path))
        return failWith((int)error);
    return (int)syscall(SYS_unlinkat, dir, path, flags);
}

EXPORT int unlink(const char* path)
{
    return unlinkat(AT_FDCWD, path, 0);
}
