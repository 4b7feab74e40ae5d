#pragma once

// Writes the recorder's WebM file: one VP8 video track and one Opus audio track, blocks
// handed in already encoded (our own libvpx and libopus stages encode; libavformat's
// "webm" muxer only muxes, its library loaded by the first Open: see MuxerLibrary). The
// file is seekable, so finishing it writes the cues, the seek entries, the element sizes
// and the duration.
//
//   Recorder writer thread -> AddFrame(VP8 / Opus block, ns) -> WebMWriter -> file.mkv
//
// Every write goes through our own file descriptor, so a full disk or a lost file shows
// as a failed call at once rather than as a silently short file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace Recorder
{

struct MuxerLibrary;

// One thread at a time: the recorder's UI thread opens and finishes it, its writer thread
// adds frames in between.
class WebMWriter
{
public:
    WebMWriter();
    ~WebMWriter();
    WebMWriter(const WebMWriter&) = delete;
    WebMWriter& operator=(const WebMWriter&) = delete;

    // Creates the file (never over an existing one: a taken name gets a suffix, see
    // CreateRecordingFile) and the muxer, with `writingApp` as the file's writing
    // application. False when either fails; nothing is left behind then.
    bool Open(std::string_view path, std::string_view writingApp);
    bool IsOpen() const { return context_ != nullptr; }
    // The file being written (or last written).
    const std::string& Path() const { return path_; }

    // Tracks, added after Open and before WriteHeader. Each returns its track number
    // (1, 2, ...), or 0 when the track cannot be added.
    // The frame rate is carried by the blocks' spacing, which players read it from: a
    // default block duration would make the muxer stretch the file one frame past its
    // last time stamp, beyond its sound.
    uint64_t AddVideoTrack(int width, int height); // "V_VP8"
    uint64_t AddAudioTrack(int sampleRate, int channels);            // "A_OPUS", no codec private data
    // Writes the file's header; false when the muxer refuses the tracks or the write fails.
    bool WriteHeader();

    // Adds one block at `timestampNs` (whole milliseconds end up in the file). False when
    // the muxer refuses it or the file cannot be written.
    bool AddFrame(const uint8_t* data, size_t size, uint64_t track, uint64_t timestampNs, bool key);

    // Writes cues, seek entries, sizes and duration, and closes the file. False when the
    // file could not be completed. Nothing to do (true) when not open. A file that got no
    // block at all is removed instead: the muxer cannot finish one that a player would read.
    bool Finalize();
    // Blocks added since Open.
    uint64_t FrameCount() const { return frames_; }
    // Drops the muxer and the file without finishing it; the file is removed. For a start
    // that failed before anything useful was written.
    void Abort();

private:
    static int WritePacket(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    void Release();

    // The muxer's functions, loaded by the first Open (null before it, or when unavailable).
    const MuxerLibrary* av_ = nullptr;
    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;
    int fd_ = -1;
    bool headerWritten_ = false;
    uint64_t frames_ = 0;
    std::string path_;
};

} // namespace Recorder
