#include "media/MP3Writer.h"

#include "media/RecordingFile.h"
#include "transport/RTPPacket.h"

#include <lame/lame.h>

#include <cstring>
#include <unistd.h>

namespace Recorder
{

void MP3Writer::LameDeleter::operator()(lame_global_struct* encoder) const
{
    lame_close(encoder);
}

// The buffers come with Start and go with Stop: every main window owns a recorder, and a
// megabyte of output buffer kept from the start would weigh on every user, recording or not.
MP3Writer::MP3Writer() = default;

MP3Writer::~MP3Writer()
{
    Stop();
}

bool MP3Writer::Start(std::string_view path)
{
    if (file_)
        return false;
    std::string created;
    const int fd = CreateRecordingFile(path, created);
    if (fd < 0)
        return false;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file)
    {
        ::close(fd);
        ::unlink(created.c_str());
        return false;
    }

    std::unique_ptr<lame_global_struct, LameDeleter> encoder(lame_init());
    if (!encoder || lame_set_in_samplerate(encoder.get(), 48000) < 0 || lame_set_num_channels(encoder.get(), 2) < 0 ||
        lame_set_VBR(encoder.get(), vbr_default) < 0 || lame_init_params(encoder.get()) < 0)
    {
        // Nothing was written: leave no empty file behind.
        std::fclose(file);
        ::unlink(created.c_str());
        return false;
    }
    left_.reset(new int16_t[MaxPairs]());
    right_.reset(new int16_t[MaxPairs]());
    output_.reset(new uint8_t[OutputBytes]);
    file_ = file;
    encoder_ = std::move(encoder);
    failed_ = false;
    path_ = std::move(created);
    return true;
}

bool MP3Writer::Append(int bytes)
{
    if (bytes <= 0)
        return true;
    if (std::fwrite(output_.get(), 1, static_cast<size_t>(bytes), file_) != static_cast<size_t>(bytes))
        failed_ = true;
    return !failed_;
}

void MP3Writer::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    if (!file_ || !encoder_ || packet.GetType() != Transport::RTP)
        return;
    const auto& frame = static_cast<const Transport::RTPPacket&>(packet);
    if (frame.payload_length_ == 0 || !frame.payload_)
        return;

    uint32_t pairs = frame.payload_length_ / 4;
    if (pairs > MaxPairs)
        pairs = MaxPairs;
    if (pairs == 0)
        return;
    // Samples are little-endian 16-bit, as the host's; copied out one by one because the
    // payload need not be aligned for int16_t.
    const uint8_t* p = frame.payload_;
    for (uint32_t i = 0; i < pairs; ++i, p += 4)
    {
        std::memcpy(&left_[i], p, 2);
        std::memcpy(&right_[i], p + 2, 2);
    }
    const int bytes = lame_encode_buffer(encoder_.get(), left_.get(), right_.get(), static_cast<int>(pairs),
                                         output_.get(), static_cast<int>(OutputBytes));
    // Zero: the encoder is still filling a frame. Negative: an encoder error; this
    // frame's sound is lost but the file stays open.
    Append(bytes);
}

bool MP3Writer::Stop()
{
    if (!file_)
        return true;
    if (encoder_)
    {
        Append(lame_encode_flush(encoder_.get(), output_.get(), static_cast<int>(OutputBytes)));
        // The VBR header frame written at the start holds placeholders until now; players
        // read the duration and seek table from it.
        if (!failed_ && std::fflush(file_) == 0)
            lame_mp3_tags_fid(encoder_.get(), file_);
        encoder_.reset();
    }
    if (std::ferror(file_))
        failed_ = true;
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    left_.reset();
    right_.reset();
    output_.reset();
    return !failed_;
}

} // namespace Recorder
