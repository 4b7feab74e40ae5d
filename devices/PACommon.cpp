/*
 * Lists a PulseAudio server's sources or sinks and opens simple streams on them. A listing turns
 * the asynchronous API into one blocking call: RunListing runs a private main loop, state_callback
 * sends the query once the context is ready, and the info callbacks append devices until the end
 * marker quits the loop. The status given to quit becomes the listing's result. The callbacks
 * reach the caller's vector through a Listing on RunListing's stack.
 */
#include "devices/PACommon.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <spdlog/spdlog.h>

namespace PA
{

namespace
{

enum class What
{
    Sources,
    Sinks,
};

// The user pointer of the PulseAudio callbacks. It owns nothing: RunListing frees the main loop,
// and the vector is the caller's.
struct Listing
{
    What what;
    pa_mainloop* mainloop = nullptr;
    std::vector<Client::Device>* list = nullptr;
};

// Quit statuses of the listing's main loop.
constexpr int kDone = 0;
constexpr int kFailed = 1;
// Kept apart from kFailed so that RunListing logs the missing answer; GetSinks counts both as
// failure.
constexpr int kTimedOut = 2;

void OnTimeout(pa_mainloop_api* api, pa_time_event*, const struct timeval*, void*)
{
    api->quit(api, kTimedOut);
}

// Devices are appended as they arrive, so after an error or timeout the list can hold part of the
// answer, behind whatever the caller already had in it.
int RunListing(What what, const char* application, std::vector<Client::Device>& list)
{
    Listing listing{what, pa_mainloop_new(), &list};
    if (!listing.mainloop)
        return kFailed;
    pa_mainloop_api* api = pa_mainloop_get_api(listing.mainloop);
    pa_context* context = pa_context_new(api, application);
    // Remains the result when no context is made or connecting fails.
    int status = kFailed;
    if (context)
    {
        pa_context_set_state_callback(context, state_callback, &listing);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0)
        {
            // A server that accepts the connection but never answers must not hang the UI
            // thread that asked.
            timeval deadline;
            // pa_timeval_add counts in microseconds: 5 s becomes 5,000,000 added to the current
            // time.
            pa_timeval_add(pa_gettimeofday(&deadline),
                           std::chrono::duration_cast<std::chrono::microseconds>(ListingTimeout).count());
            pa_time_event* timer = api->time_new(api, &deadline, OnTimeout, nullptr);
            pa_mainloop_run(listing.mainloop, &status);
            if (timer)
                api->time_free(timer);
            // Disconnecting moves the context to TERMINATED, which runs state_callback and its
            // quit once more. The loop has already returned, so status keeps its value.
            pa_context_disconnect(context);
        }
        // The context must let go of listing, a local variable, and be released before the loop
        // whose API it uses.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_unref(context);
    }
    pa_mainloop_free(listing.mainloop);
    if (status == kTimedOut)
        if (auto error = spdlog::get("Error"))
            error->error("{} :: the sound server did not answer within {} s", application, ListingTimeout.count());
    return status;
}

} // namespace

void state_callback(pa_context* context, void* user)
{
    auto* listing = static_cast<Listing*>(user);
    pa_mainloop_api* api = pa_mainloop_get_api(listing->mainloop);
    switch (pa_context_get_state(context))
    {
        case PA_CONTEXT_READY:
        {
            pa_operation* op = listing->what == What::Sources
                                   ? pa_context_get_source_info_list(context, source_info_callback, listing)
                                   : pa_context_get_sink_info_list(context, sink_info_callback, listing);
            // Dropping this reference does not cancel the query; the context holds its own until
            // the answer is complete.
            if (op)
                pa_operation_unref(op);
            else
                api->quit(api, kFailed);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            api->quit(api, kFailed);
            break;
        default:
            break;
    }
}

void source_info_callback(pa_context*, const pa_source_info* info, int eol, void* user)
{
    auto* listing = static_cast<Listing*>(user);
    // PulseAudio passes eol 0 with each source, then a positive eol at the end of the list or a
    // negative one on an error: 1 quits with kDone, -1 with kFailed.
    if (eol != 0 || !info)
    {
        pa_mainloop_api* api = pa_mainloop_get_api(listing->mainloop);
        api->quit(api, eol > 0 ? kDone : kFailed);
        return;
    }
    // The monitors of loudspeakers are the only sources that are not microphones. Whether a
    // source has a hardware mute switch says nothing about it: USB headsets and virtual
    // sources have none.
    if (info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    Client::Device device;
    device.type = Proto::DeviceType::Microphone;
    device.name = info->description ? info->description : "";
    device.system_id = info->name ? info->name : "";
    listing->list->push_back(std::move(device));
}

void sink_info_callback(pa_context*, const pa_sink_info* info, int eol, void* user)
{
    auto* listing = static_cast<Listing*>(user);
    if (eol != 0 || !info)
    {
        pa_mainloop_api* api = pa_mainloop_get_api(listing->mainloop);
        api->quit(api, eol > 0 ? kDone : kFailed);
        return;
    }
    Client::Device device;
    device.type = Proto::DeviceType::AudioRenderer;
    device.name = info->description ? info->description : "";
    device.system_id = info->name ? info->name : "";
    listing->list->push_back(std::move(device));
}

bool GetMicrophones(std::vector<Client::Device>& list)
{
    RunListing(What::Sources, "MicLister", list);
    return true;
}

bool GetSinks(std::vector<Client::Device>& list)
{
    return RunListing(What::Sinks, "DeviceLister", list) == kDone;
}

// The caller owns the returned stream and ends it with pa_simple_free().
pa_simple* OpenSimpleStream(bool playback, const Client::Device& device, uint32_t rate, const char* stream_name,
                            const pa_buffer_attr& attr, const char* owner, int* error_out)
{
    // Two 16-bit channels make 4 bytes a frame: 10 ms at 48000 Hz is 480 frames, or 1920 bytes.
    pa_sample_spec sample{};
    sample.format = PA_SAMPLE_S16LE;
    sample.rate = rate;
    sample.channels = 2;
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "TessellinkClient", playback ? PA_STREAM_PLAYBACK : PA_STREAM_RECORD,
                                      device.system_id.empty() ? nullptr : device.system_id.c_str(), stream_name,
                                      &sample, nullptr, &attr, &error);
    if (!stream)
        if (auto log = spdlog::get("Error"))
            log->critical("{0} :: pa_simple_new() failed: {1}", owner, pa_strerror(error));
    if (error_out)
        *error_out = stream ? 0 : error;
    return stream;
}

} // namespace PA
