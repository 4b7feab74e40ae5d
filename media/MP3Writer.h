#pragma once

// Encodes 48000 Hz stereo 16-bit PCM frames to MP3 (LAME, variable bit rate) and appends
// them to a file: the sink of the recorder's MP3-only mode.
//
//   AudioMixer::GetSound (20 ms, tag 8) -> Recorder writer thread -> MP3Writer -> file.mp3

#include "transport/ISocket.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct lame_global_struct;

namespace Recorder
{

// No lock of its own: the recorder calls Start and Stop from the UI thread, and Send only
// from its writer thread, which it starts after Start and joins before Stop.
class MP3Writer : public Transport::ISocket
{
public:
    static constexpr uint32_t MaxPairs = 1920;          // sample pairs taken from one frame
    static constexpr uint32_t OutputBytes = 1048576;    // the encoder's output buffer

    MP3Writer();
    ~MP3Writer() override;
    MP3Writer(const MP3Writer&) = delete;
    MP3Writer& operator=(const MP3Writer&) = delete;

    // Creates the file (never over an existing one: a taken name gets a suffix, see
    // CreateRecordingFile) and the encoder. False, and idle, when either fails; a writer
    // already writing is left as it is and false returned.
    bool Start(std::string_view path);
    // Encodes one frame of interleaved PCM (at most MaxPairs sample pairs are taken) and
    // appends what the encoder hands out. Nothing while idle or for an empty frame.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;
    // Appends the encoder's last frames, completes the VBR header and closes the file.
    // False when anything since Start could not be written. Idle: nothing, true.
    bool Stop();

    bool IsWriting() const { return file_ != nullptr; }
    // A write failed since Start: the file lacks sound from then on.
    bool Failed() const { return failed_; }
    // The file being written (or last written).
    const std::string& Path() const { return path_; }

private:
    struct LameDeleter
    {
        void operator()(lame_global_struct* encoder) const;
    };

    bool Append(int bytes);

    std::FILE* file_ = nullptr;
    std::unique_ptr<lame_global_struct, LameDeleter> encoder_;
    std::unique_ptr<int16_t[]> left_;
    std::unique_ptr<int16_t[]> right_;
    std::unique_ptr<uint8_t[]> output_;
    bool failed_ = false;
    std::string path_;
};

} // namespace Recorder
