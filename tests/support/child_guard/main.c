/* tq_child_guard <signal> <parent pid> <program path> <argv[0]> [args...]
 *
 * Sets the parent-death signal and becomes <program>: every program a test process starts
 * runs through this, so that it ends with the test process whatever ends that (a signal, a
 * time limit, a sanitizer report), not only when the test gets to end it. posix_spawn cannot
 * set the signal itself, and a fork of a large sanitized test process would cost far more
 * than this one extra exec. The test process looked the program up on its own PATH, as
 * posix_spawnp would have; argv[0] is the name it was given. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        fprintf(stderr, "usage: %s <signal> <parent pid> <program path> <argv[0]> [args...]\n", argv[0]);
        return 127;
    }
    const int sig = atoi(argv[1]);
    const pid_t parent = (pid_t)atol(argv[2]);
    if (sig <= 0 || sig >= NSIG || prctl(PR_SET_PDEATHSIG, sig) != 0)
    {
        fprintf(stderr, "%s: cannot set the parent-death signal %s: %s\n", argv[0], argv[1], strerror(errno));
        return 127;
    }
    /* The parent ended before the signal was set: nothing would send it now. */
    if (getppid() != parent)
    {
        raise(sig);
        return 127;
    }
    execv(argv[3], argv + 4);
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[3], strerror(errno));
    return 127;
}
