// A name lookup that hangs, for the tests: preloaded into a program (LD_PRELOAD, before
// libnss_wrapper), its getaddrinfo takes the reserved name "lookup.hangs.invalid", and every
// name under it, as a lookup whose DNS server does not answer: it returns "temporary failure"
// only after a long wait (TQ_LOOKUP_HANG_MS, 30 s by default: three attempts at two names), as glibc does after its
// attempts time out. Every other name goes to the next getaddrinfo (the wrapper's, or libc's).
//
// It writes one line to standard error when a lookup starts to hang and one when it gives up,
// so that a test reading the program's console knows that the lookup is under way, and
// whether the program was still there when it ended.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char kHangingName[] = "lookup.hangs.invalid";

typedef int (*lookup_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static int hangs(const char* node)
{
    const size_t length = strlen(node);
    const size_t name = sizeof(kHangingName) - 1;
    if (length < name || strcmp(node + length - name, kHangingName) != 0)
        return 0;
    return length == name || node[length - name - 1] == '.';
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    if (node != NULL && hangs(node))
    {
        long ms = 30000;
        const char* text = getenv("TQ_LOOKUP_HANG_MS");
        if (text != NULL && *text != '\0')
            ms = strtol(text, NULL, 10);
        fprintf(stderr, "slow lookup: %s hangs for %ld ms\n", node, ms);
        struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR)
        {
        }
        fprintf(stderr, "slow lookup: %s gave up\n", node);
        return EAI_AGAIN;
    }
    static lookup_fn next = NULL;
    lookup_fn found = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
    if (found == NULL)
    {
        found = (lookup_fn)dlsym(RTLD_NEXT, "getaddrinfo");
        if (found == NULL)
            return EAI_SYSTEM;
        __atomic_store_n(&next, found, __ATOMIC_RELEASE);
    }
    return found(node, service, hints, res);
}
