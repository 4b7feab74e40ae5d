/*
 * Muxes encoded blocks into a WebM file through libavformat, which reaches the file through
 * WritePacket and Seek on fd_. The order of calls is Open, the tracks, WriteHeader, AddFrame for
 * each block, then Finalize or Abort. A non-null context_ marks an open file, and headerWritten_
 * separates the time for adding tracks from the time for adding blocks. Finalize and Abort both
 * end in Release, after which Open can be called again.
 */
#include "media/WebMWriter.h"

#include "media/MuxerLibrary.h"
#include "media/RecordingFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Recorder
{

namespace
{
constexpr int IOBufferSize = 64 * 1024;
}

WebMWriter::WebMWriter() = default;

WebMWriter::~WebMWriter()
{
    Finalize();
}

// write may take fewer bytes than asked, so the loop goes on from `done` until the whole buffer is
// written. A call interrupted by a signal is repeated; other errors go back to the muxer as a
// negative code.
int WebMWriter::WritePacket(void* opaque, uint8_t* data, int size)
{
    const int fd = static_cast<WebMWriter*>(opaque)->fd_;
    int done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t WebMWriter::Seek(void* opaque, int64_t offset, int whence)
{
    const int fd = static_cast<WebMWriter*>(opaque)->fd_;
    // AVSEEK_SIZE asks for the file's size and must leave the position alone, so it is answered
    // without lseek.
    if (whence & AVSEEK_SIZE)
    {
        struct stat st{};
        if (::fstat(fd, &st) != 0)
            return AVERROR(errno);
        return st.st_size;
    }
    // AVSEEK_FORCE is libavformat's own flag, which lseek does not know.
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

bool WebMWriter::Open(std::string_view path, std::string_view writingApp)
{
    if (context_)
        return false;
    av_ = MuxerLibrary::Get();
    if (av_ == nullptr)
        return false;
    std::string created;
    fd_ = CreateRecordingFile(path, created);
    if (fd_ < 0)
        return false;
    // Set before the muxer is made, because Abort removes the file by this name, which may differ
    // from the one asked for.
    path_ = std::move(created);
    frames_ = 0;

    if (av_->alloc_output_context2(&context_, nullptr, "webm", nullptr) < 0 || !context_)
    {
        context_ = nullptr;
        Abort();
        return false;
    }
    auto* buffer = static_cast<uint8_t*>(av_->mem_alloc(IOBufferSize));
    if (buffer)
        io_ = av_->avio_alloc_context(buffer, IOBufferSize, 1, this, nullptr, &WebMWriter::WritePacket, &WebMWriter::Seek);
    packet_ = av_->packet_alloc();
    if (!io_ || !packet_)
    {
        // Without io_ the buffer still belongs to this function; once io_ exists, Release frees it
        // through io_->buffer.
        if (!io_)
            av_->mem_free(buffer);
        Abort();
        return false;
    }
    context_->pb = io_;
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The muxer writes this as the file's writing application.
    av_->dict_set(&context_->metadata, "encoding_tool", std::string(writingApp).c_str(), 0);
    return true;
}

uint64_t WebMWriter::AddVideoTrack(int width, int height)
{
    if (!context_ || headerWritten_)
        return 0;
    AVStream* stream = av_->new_stream(context_, nullptr);
    if (!stream)
        return 0;
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_VP8;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->time_base = AVRational{1, 1000};
    // Stream indexes start at 0 and 0 means failure here, so index 0 becomes track 1.
    return static_cast<uint64_t>(stream->index) + 1;
}

uint64_t WebMWriter::AddAudioTrack(int sampleRate, int channels)
{
    if (!context_ || headerWritten_)
        return 0;
    AVStream* stream = av_->new_stream(context_, nullptr);
    if (!stream)
        return 0;
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_OPUS;
    stream->codecpar->sample_rate = sampleRate;
    av_->channel_layout_default(&stream->codecpar->ch_layout, channels);
    stream->time_base = AVRational{1, 1000};
    return static_cast<uint64_t>(stream->index) + 1;
}

bool WebMWriter::WriteHeader()
{
    if (!context_ || headerWritten_)
        return false;
    if (av_->write_header(context_, nullptr) < 0)
        return false;
    // Pushes the header out of the 64 KiB buffer, so that a write error shows now and not at a
    // later block.
    av_->avio_flush(io_);
    if (io_->error < 0)
        return false;
    headerWritten_ = true;
    return true;
}

bool WebMWriter::AddFrame(const uint8_t* data, size_t size, uint64_t track, uint64_t timestampNs, bool key)
{
    if (!context_ || !headerWritten_ || !data || size == 0 || size > INT32_MAX || track == 0 ||
        track > context_->nb_streams)
        return false;
    AVStream* stream = context_->streams[track - 1];
    av_->packet_unref(packet_);
    // The muxer reads the block before av_write_frame returns and keeps no reference.
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(size);
    packet_->stream_index = stream->index;
    // The target is the stream's current time base, as write_header may have changed it. With
    // 1/1000, 16683350 ns becomes 17, rounded to the nearest.
    packet_->pts = av_->rescale_q(static_cast<int64_t>(timestampNs), AVRational{1, 1000000000}, stream->time_base);
    packet_->dts = packet_->pts;
    // No block duration: the file's duration is then the last block's time stamp.
    packet_->duration = 0;
    packet_->flags = key ? AV_PKT_FLAG_KEY : 0;
    const int result = av_->write_frame(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (result < 0 || io_->error < 0)
        return false;
    ++frames_;
    return true;
}

bool WebMWriter::Finalize()
{
    if (!context_)
        return true;
    if (frames_ == 0)
    {
        Abort();
        return true;
    }
    bool ok = true;
    if (headerWritten_)
    {
        if (av_->write_trailer(context_) < 0)
            ok = false;
    }
    else
        ok = false;
    av_->avio_flush(io_);
    if (io_->error < 0)
        ok = false;
    if (::close(fd_) != 0)
        ok = false;
    // Cleared so that a later Abort does not close the descriptor again or remove the finished
    // file.
    fd_ = -1;
    Release();
    return ok;
}

void WebMWriter::Abort()
{
    if (fd_ >= 0)
    {
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }
    Release();
}

void WebMWriter::Release()
{
    // Nothing of the muxer's was made before its library was there.
    if (av_ == nullptr)
        return;
    if (context_)
    {
        // Custom I/O: the context does not own io_.
        context_->pb = nullptr;
        av_->free_context(context_);
        context_ = nullptr;
    }
    if (io_)
    {
        // libavformat may have replaced the buffer made in Open, so the current one is freed;
        // avio_context_free does not free it.
        av_->mem_freep(&io_->buffer);
        av_->avio_context_free(&io_);
    }
    av_->packet_free(&packet_);
    headerWritten_ = false;
}

} // namespace Recorder
