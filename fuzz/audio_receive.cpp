// The receive path of remote sound with hostile payloads: each input is cut into RTP
// payloads (a length byte, then that many bytes) that go through the Opus decoder into a
// sound jitter buffer, and the mixer pulls a frame after every packet. Whatever the
// packets hold, decoded frames stay within one 120 ms stereo frame and the mixer reads
// no frame past its end.

#include "media/AudioDecoder.h"
#include "media/AudioMixer.h"
#include "media/JB.h"

#include "app/Logger.h"
#include "app/TimeMeter.h"
#include "transport/OwnedRTPPacket.h"
#include "transport/RTPPacket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

class Check : public Transport::ISocket
{
public:
    explicit Check(Transport::ISocket& next)
        : next_(next)
    {
    }
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override
    {
        const auto& rtp = static_cast<const Transport::RTPPacket&>(packet);
        if (rtp.payload_length_ == 0 || rtp.payload_length_ % 4 != 0 || rtp.payload_length_ > 5760 * 4)
            std::abort();
        next_.Send(packet, address);
    }

private:
    Transport::ISocket& next_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool loggers = [] {
        Common::CreateLogger("", 6);
        return true;
    }();
    (void)loggers;

    Common::TimeMeter meter;
    JB::JB jb(meter);
    jb.Start(JB::Sound, "fuzz");
    Check check(jb);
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
