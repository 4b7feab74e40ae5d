// The receive path of remote video with hostile datagrams: each input is cut into
// datagrams (a two-byte length, then that many bytes) that are parsed as RTP and go
// through the payload decryptor (started or not, by the input's first byte), the VP8
// chunk collector, the VP8 decoder (RGB32, 64x48), the resizer (to 32x24) and a video
// jitter buffer, which is pulled after every datagram. Whatever the datagrams hold, the
// stages read nothing past what they are given and the resizer passes on whole pictures
// of its target size.

#include "fuzz/MediaFuzz.h"

#include "media/Decryptor.h"
#include "media/JB.h"
#include "media/Resizer.h"
#include "media/Resolution.h"
#include "media/VP8RTPCollector.h"
#include "media/VideoDecoder.h"

#include "app/TimeMeter.h"
#include "transport/OwnedRTPPacket.h"
#include "transport/RTPPacket.h"

#include <cstdint>

namespace
{

// One whole RGB32 picture of the resizer's 32x24 target.
bool WholeTargetPicture(const Transport::RTPPacket& rtp)
{
    return rtp.payload_length_ == 32u * 24u * 4u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mediafuzz::QuietLoggers();
    if (size < 1)
        return 0;

    Common::TimeMeter meter;
    JB::JB jb(meter);
    jb.Start(JB::Video, "fuzz");
    mediafuzz::CheckedLink check(jb, WholeTargetPicture);
    Video::Resizer resizer;
    resizer.SetResolution(Video::GetResolution({64, 48}));
    resizer.SetSize(32, 24);
    resizer.SetReceiver(&check);
    resizer.Start();
    Video::Decoder decoder;
    decoder.SetReceiver(&resizer);
    decoder.SetResolution(Video::GetResolution({64, 48}));
    decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
    Video::VP8RTPCollector collector;
    collector.SetReceiver(&decoder);
    Crypto::Decryptor decryptor;
    decryptor.SetReceiver(&collector);
    if (data[0] & 1)
        decryptor.Start("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

    Transport::OwnedRTPPacket out;
    size_t at = 1;
    while (at + 2 <= size)
    {
        const size_t length = (static_cast<size_t>(data[at]) << 8 | data[at + 1]) % 4096;
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        Transport::RTPPacket packet;
        if (packet.Parse(data + at, static_cast<uint32_t>(take)))
            decryptor.Send(packet, nullptr);
        at += take;
        jb.GetFrame(out);
    }
    return 0;
}
