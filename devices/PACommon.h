#pragma once

// Listings of the sound server's sources (microphones) and sinks (loudspeakers). Each
// listing connects to the default server, asks once and disconnects; nothing is cached.
// Threads: synchronous on the caller's thread; listings share no state, so any number may
// run at once.

#include "devices/Device.h"

#include <chrono>
#include <cstdint>
#include <vector>

struct pa_context;
struct pa_source_info;
struct pa_sink_info;
struct pa_simple;
struct pa_buffer_attr;

namespace PA
{

// How long a listing waits for the server before giving up with what it has.
inline constexpr std::chrono::seconds ListingTimeout{5};

// Appends the microphones of the default server: every source that is not the monitor of
// a sink. Always true; an unreachable server adds nothing.
bool GetMicrophones(std::vector<Client::Device>& list);
// Appends every sink of the default server (type 6), in the server's order; true when
// the server answered.
bool GetSinks(std::vector<Client::Device>& list);

// Opens a stereo s16 stream at `rate` of the default server on `device` (an empty system id
// asks for the server's default sink or source): for playback when `playback`, else for
// recording. On failure logs "<owner> :: pa_simple_new() failed", stores the sound
// server's error code in `error` (when given) and returns nullptr.
pa_simple* OpenSimpleStream(bool playback, const Client::Device& device, uint32_t rate, const char* stream_name,
                            const pa_buffer_attr& attr, const char* owner, int* error = nullptr);

// The listing callbacks; `listing` is the listing in progress.
void state_callback(pa_context* context, void* listing);
void source_info_callback(pa_context* context, const pa_source_info* info, int eol, void* listing);
void sink_info_callback(pa_context* context, const pa_sink_info* info, int eol, void* listing);

} // namespace PA
