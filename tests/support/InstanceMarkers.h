#pragma once

// The program's single-instance markers ("/dev/shm/TessellinkClientRunned<uid>_<code>", one
// per account) as a test sees them from outside. A program ended by a signal at a test's end
// never removes its marker; the rig that started it does, once no running program holds it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tqtest
{

// The markers' names (without "/dev/shm/") that the running process `pid` holds open.
std::vector<std::string> MarkersHeldBy(pid_t pid);

// The marker name of an account: server address and login as the settings give them.
std::string MarkerOf(const std::string& address, const std::string& login);

// Removes each named marker that no running program holds (its lock is free), and leaves
// the others alone.
void RemoveAbandonedMarkers(const std::vector<std::string>& names);

} // namespace tqtest
