/*
 * Fills a table of FFmpeg function pointers at run time through dlopen and dlsym. Get runs Load
 * once on a static table, with the names DefaultSonames builds, and hands out the table or null;
 * the error text goes no further than the log. Load opens all the libraries before it looks up the
 * first symbol, so a library that fails to open leaves the pointers untouched.
 */
#include "media/MuxerLibrary.h"

#include <spdlog/spdlog.h>

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace Recorder
{

namespace
{

// The major version is part of the file name: stem "libavutil" and major 60 give
// "libavutil.so.60".
std::string MuxerSoname(const char* stem, int major)
{
    return std::string(stem) + ".so." + std::to_string(major);
}

} // namespace

std::vector<std::string> MuxerLibrary::DefaultSonames()
{
    // Lowest first: each one's own dependencies are then already in place.
    return {MuxerSoname("libavutil", LIBAVUTIL_VERSION_MAJOR), MuxerSoname("libavcodec", LIBAVCODEC_VERSION_MAJOR),
            MuxerSoname("libavformat", LIBAVFORMAT_VERSION_MAJOR)};
}

bool MuxerLibrary::Load(const std::vector<std::string>& sonames, std::string& error)
{
    std::vector<void*> handles;
    for (const std::string& name : sonames)
    {
        // Never closed: the library keeps global state (its registered muxers) for the
        // process's life, and a recording may start again at any time.
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            // dlerror may return null, which must not reach the string concatenation below.
            const char* why = ::dlerror();
            error = "cannot load " + name + ": " + (why != nullptr ? why : "unknown error");
            return false;
        }
        handles.push_back(handle);
    }
    bool complete = true;
    // The slot's own type is the cast's target, so each address gets the signature the header
    // declares for that function. The first library that knows the symbol wins; a missing one
    // leaves its slot as it was.
    auto find = [&](auto& slot, const char* symbol) {
        for (void* handle : handles)
        {
            if (void* address = ::dlsym(handle, symbol))
            {
                slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
                return;
            }
        }
        // Only the first missing symbol is named, though the lookups go on to the end.
        if (complete)
            error = std::string("the muxer library has no ") + symbol;
        complete = false;
    };
    find(alloc_output_context2, "avformat_alloc_output_context2");
    find(new_stream, "avformat_new_stream");
    find(write_header, "avformat_write_header");
    find(write_frame, "av_write_frame");
    find(write_trailer, "av_write_trailer");
    find(free_context, "avformat_free_context");
    find(avio_alloc_context, "avio_alloc_context");
    find(avio_flush, "avio_flush");
    find(avio_context_free, "avio_context_free");
    find(packet_alloc, "av_packet_alloc");
    find(packet_unref, "av_packet_unref");
    find(packet_free, "av_packet_free");
    find(mem_alloc, "av_malloc");
    find(mem_free, "av_free");
    find(mem_freep, "av_freep");
    find(dict_set, "av_dict_set");
    find(rescale_q, "av_rescale_q");
    find(channel_layout_default, "av_channel_layout_default");
    return complete;
}

const MuxerLibrary* MuxerLibrary::Get()
{
    static MuxerLibrary library;
    static bool loaded = false;
    static std::once_flag once;
    // Threads that arrive during the first load wait here until it has ended, so the plain bool
    // read below is already settled for them.
    std::call_once(once, [] {
        std::string error;
        loaded = library.Load(DefaultSonames(), error);
        if (!loaded)
        {
            if (auto log = spdlog::get("Error"))
                log->error("Recorder :: Recording is unavailable, {0}", error);
        }
        else if (auto log = spdlog::get("System"))
            log->info("Recorder :: The muxer library is loaded");
    });
    return loaded ? &library : nullptr;
}

} // namespace Recorder
