#pragma once

// What a test program started and made goes with it, however it ends.
//
//   its tests ran out     every owner ends what it started and removes what it made (nothing
//                         here acts: what an owner forgot is for scripts/leftovers to find);
//   SIGINT, SIGTERM,      (Ctrl-C, a time limit, CI's cancel) an orderly end: the programs it
//   SIGHUP                started are asked to end (each child's process group, and every
//                         process that carries the program's mark: a daemon that forked away
//                         from its group), then killed; the single-instance markers they held
//                         and the folders the program made are removed; then the program ends
//                         by the same signal. A second signal meanwhile ends it at once;
//   anything else         (SIGKILL, a sanitizer report, a crash) its children end by their
//                         parent-death signal; its folders stay for scripts/leftovers.
//
// Every child is started from one thread that lives as long as the program, through a small
// program that sets the parent-death signal before it becomes the child: the kernel sends
// that signal when the thread that started a child ends, not the process, so a child started
// from a test's own thread would otherwise die with that thread.
//
// Any thread calls these.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tqtest
{

// Starts `argv` (argv[0] looked up on this program's PATH when it has no slash, as
// posix_spawnp does) with `actions` and `attributes`, ending by `death_signal` when this
// program ends. Returns 0 with the child's pid, or the error of posix_spawn (ENOENT when the
// program is not found; ECANCELED once an orderly end has begun). The child is counted as this
// program's until ForgetChild.
int SpawnChild(pid_t* pid, const std::vector<std::string>& argv, char* const envp[],
               const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes, int death_signal);
// The child was reaped: its pid may go to another program now.
void ForgetChild(pid_t pid);

// A folder this program made, removed by an orderly end unless forgotten before.
void NoteFolder(const std::string& path);
void ForgetFolder(const std::string& path);

// "TQ_TEST_PROGRAM=<this program's own value>": in the environment of this program and of
// everything it starts (empty before EndOnSignals).
const std::string& ProgramMark();

// Gives this program its mark and turns SIGINT, SIGTERM and SIGHUP into the orderly end
// above. Called once by the test programs' main, before any thread starts.
void EndOnSignals();
// Returns at once unless an orderly end has begun; then waits for it to end the program. The
// test program's main calls it after its tests, and the exit handlers do: a test whose
// programs were just ended fails fast, and the exit must not run beside the orderly end.
void AwaitAnOrderlyEnd();

} // namespace tqtest
