#pragma once

// Finds the processes a test left running by a mark in their environment: a child inherits
// its parent's environment, so every program a test started (and whatever those started in
// turn, a bus autolaunched by a library, a daemon that forked away from its group) carries
// the mark the test gave the first one, while the tester's own programs and other test runs
// do not.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tqtest
{

// Live processes (zombies left out: they have ended, only their parent has not reaped them;
// a process whose first thread has ended while others still end is not a zombie yet)
// whose environment holds `entry` ("NAME=value") exactly. Each as "<pid> <command line>".
std::vector<std::string> ProcessesWithEnvironment(const std::string& entry);

// The process `pid` has not ended: it is there and not a zombie (all its threads have ended).
// Reaps nothing, so any thread may ask while another waits for the process.
bool ProcessLives(pid_t pid);

} // namespace tqtest
