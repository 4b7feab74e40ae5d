#pragma once

#include <string>
#include <string_view>

// Start-up pieces of the program's entry: the command line and the single-instance marker.
// Called on the main thread before the toolkit starts.
namespace Client
{

// The tag of a conference link: the fourth piece when the link, split at every "/" (empty
// pieces kept), has exactly four pieces ("tq://conference/abc" -> "abc"); else empty.
std::string GetConferenceTag(std::string_view link);

// The marker's shared-memory name (without the leading "/"): "TessellinkClientRunned", the
// local user id, "_" and the per-account code. Recomputed from the settings at every call.
std::string MarkerName();

// The single-instance check. False when this process now holds the account's marker (it is
// the only instance, or the previous holder is gone), and also when no marker can be used:
// an object of that name that is not this user's alone (another user's, writable by
// others, or a link) is refused with a logged error, and the program runs without one. True when a live instance holds it:
// the message has been handed to it and the warning printed. With `restart` it never hands
// over but waits, polling every 200 ms, until it can take the marker, then returns false.
bool IsAlreadyRunning(bool restart, std::string_view message);

// Removes the marker named from the current settings ("/reset").
void RemoveMarker();

// Releases the marker this process holds (removes it and drops its lock); nothing when
// none is held.
void ReleaseMarker();

// The name of the marker this process holds; empty when none.
std::string HeldMarkerName();

// A new descriptor (close-on-exec) of the marker this process holds, for its watcher to
// map; -1 when none is held. The caller closes it.
int DuplicateHeldMarker();

// Size of the marker's block; a message takes at most kMarkerSize - 1 bytes.
inline constexpr std::size_t kMarkerSize = 100;

} // namespace Client
