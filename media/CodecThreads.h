#pragma once

// How many threads a VP8 encoder or decoder may use. libvpx's row threads wait for each
// other by spinning, and it sizes itself by the machine's online processors, not by the
// ones this process may run on: four encoder threads confined to two cores (an affinity
// mask, a small laptop, a container) spend most of their time spinning on rows a
// descheduled sibling holds, and the encoder falls to a few frames a second. So a codec
// gets at most one thread fewer than the usable cores (the capture, receive and UI threads
// need one), and never fewer than one.
//
// Any thread; no state.

namespace Video
{

// The cores this process may run on (its affinity mask); at least 1.
unsigned UsableCores();

// `wanted` threads held to `usable` cores less one, at least 1.
unsigned CodecThreads(unsigned wanted, unsigned usable);

// `wanted` held to this process's usable cores.
inline unsigned CodecThreads(unsigned wanted)
{
    return CodecThreads(wanted, UsableCores());
}

} // namespace Video
