#pragma once

// The WebM muxer's library (libavformat with the libavcodec and libavutil under it), loaded
// the first time a recording opens a file rather than when the program starts. Together
// they pull in a hundred-odd codec libraries that only a recording needs: loaded at start
// they cost every user the time to map and relocate them and their memory, recording or not.
//
//   WebMWriter::Open -> MuxerLibrary::Get() -> dlopen(libavformat.so.<major>) once -> calls
//
// The library's names carry the major versions of the headers this program was built with,
// so the functions found have the layouts those headers describe. A library that cannot be
// loaded (not installed, a function missing) is logged once and leaves recording
// unavailable: Get returns null and every later call gives the same answer at no cost.
//
// Threads: any; the first call loads under a once-flag, the table is read-only after it.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <string>
#include <vector>

namespace Recorder
{

struct MuxerLibrary
{
    decltype(&::avformat_alloc_output_context2) alloc_output_context2 = nullptr;
    decltype(&::avformat_new_stream) new_stream = nullptr;
    decltype(&::avformat_write_header) write_header = nullptr;
    decltype(&::av_write_frame) write_frame = nullptr;
    decltype(&::av_write_trailer) write_trailer = nullptr;
    decltype(&::avformat_free_context) free_context = nullptr;
    decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
    decltype(&::avio_flush) avio_flush = nullptr;
    decltype(&::avio_context_free) avio_context_free = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_unref) packet_unref = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
    decltype(&::av_malloc) mem_alloc = nullptr;
    decltype(&::av_free) mem_free = nullptr;
    decltype(&::av_freep) mem_freep = nullptr;
    decltype(&::av_dict_set) dict_set = nullptr;
    decltype(&::av_rescale_q) rescale_q = nullptr;
    decltype(&::av_channel_layout_default) channel_layout_default = nullptr;

    // The process's table, loaded on the first call; null when the library is unavailable.
    static const MuxerLibrary* Get();

    // Loads the table from the libraries named (each opened in turn, the functions looked up
    // in all of them). False with `error` set when one cannot be opened or a function is
    // missing; the libraries opened stay loaded either way.
    bool Load(const std::vector<std::string>& sonames, std::string& error);

    // The names Get loads: libavutil, libavcodec and libavformat of the headers' versions.
    static std::vector<std::string> DefaultSonames();
};

} // namespace Recorder
