// The receive path of remote sound with hostile payloads: each input is cut into RTP
// payloads (a length byte, then that many bytes) that go through the Opus decoder into a
// sound jitter buffer, and the mixer pulls a frame after every packet. Whatever the
// packets hold, decoded frames stay within one 120 ms stereo frame and the mixer reads
// no frame past its end.

#include "fuzz/MediaFuzz.h"

#include "media/AudioDecoder.h"
#include "media/AudioMixer.h"
#include "media/JB.h"

#include "app/TimeMeter.h"
#include "transport/OwnedRTPPacket.h"
#include "transport/RTPPacket.h"

#include <algorithm>
#include <cstdint>

namespace
{

// Whole stereo 16-bit frames, at most 120 ms of them.
bool WholeDecodedFrame(const Transport::RTPPacket& rtp)
{
    return rtp.payload_length_ != 0 && rtp.payload_length_ % 4 == 0 && rtp.payload_length_ <= 5760 * 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mediafuzz::QuietLoggers();

    Common::TimeMeter meter;
    JB::JB jb(meter);
    jb.Start(JB::Sound, "fuzz");
    mediafuzz::CheckedLink check(jb, WholeDecodedFrame);
    Audio::Decoder decoder;
    decoder.SetReceiver(&check);
    decoder.Start(Audio::CodecType::Opus, 48000, true);
    Audio::AudioMixer mixer;
    mixer.Start(48000, true);
    mixer.AddInput(1, 1, [&jb](Transport::OwnedRTPPacket& f) { jb.GetFrame(f); }, 100);

    uint16_t seq = 1;
    size_t pos = 0;
    while (pos < size)
    {
        const size_t len = std::min<size_t>(data[pos], size - pos - 1);
        ++pos;
        Transport::RTPPacket::RTPHeader h;
        h.payload_type_ = Transport::Opus;
        h.sequence_number_ = seq++;
        decoder.Send(Transport::RTPPacket(h, data + pos, static_cast<uint32_t>(len)), nullptr);
        pos += len;

        Transport::OwnedRTPPacket out(3840);
        out.size_ = 3840;
        mixer.GetSound(out);
    }
    return 0;
}
