#pragma once

// A child process for tests that need real programs (the client itself, a bus, a keyring
// daemon). The child runs in its own process group; the destructor kills that group and
// reaps the child, so nothing a test starts outlives it. Whatever ends the test program
// first, the child ends with it (tests/support/ProgramEnd.h).

#include "tests/support/Wait.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tqtest
{

class Subprocess
{
public:
    struct Options
    {
        std::string cwd;                                         // empty: the test's own
        std::map<std::string, std::optional<std::string>> env;  // set, or unset when nullopt
        std::string stdout_path;                                 // empty: /dev/null
        std::string stderr_path;                                 // empty: /dev/null
        std::string stdin_text;                                  // written to the child's input
        // Sent to the child when the test program ends before it (SIGTERM for a server that
        // has something to clean up outside the test's folders).
        int parent_death_signal = SIGKILL;
    };

    Subprocess(const std::vector<std::string>& argv, const Options& options);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Waits up to `timeout` for the child to end; true with its wait status when it did.
    bool Wait(std::chrono::milliseconds timeout, int* status = nullptr);
    // Exit code when the child ended normally, -1000 - signal when killed, -2000 on timeout.
    int ExitCode(std::chrono::milliseconds timeout);
    bool Running();
    // Sends a signal to the child alone.
    void Signal(int sig);
    // Kills the child's whole process group and reaps the child.
    void KillGroup();
    // Asks the child's process group to end (SIGTERM), waits up to `grace` for the child, then
    // kills what is left of the group and reaps the child: for servers that remove what they
    // made outside the test's folders when they end (an X server's socket).
    void TerminateGroup(std::chrono::milliseconds grace);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool group_killed_ = false;
    int status_ = 0;
};

// The build folder (TQ_BINARY_DIR when the environment has it), or the folder of the running test program's parent.
std::string BinaryDir();

} // namespace tqtest
