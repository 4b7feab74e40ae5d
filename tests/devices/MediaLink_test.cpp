// The media link's choice between RTP and a WebSocket media server: which socket carries
// the media, and which senders count as foreign under each.

#include "devices/MediaLink.h"

#include <gtest/gtest.h>

namespace
{

class MediaLinkTest : public ::testing::Test
{
protected:
    Transport::RTPSocket rtp_;
    Transport::WSMSocket wsm_;
    Client::MediaLink link_{rtp_, wsm_};
    const Transport::Address media_server_{"127.0.0.1", 9};
    const Transport::Address stranger_{"127.0.0.1", 10};
};

TEST_F(MediaLinkTest, OverRTPOnlyTheMediaServerIsNotForeign)
{
    link_.SetRTPParams("127.0.0.1", 9);
    EXPECT_FALSE(link_.UseWSM());
    EXPECT_EQ(&link_.Chosen(), static_cast<Transport::ISocket*>(&rtp_));
    EXPECT_FALSE(link_.IsForeign(&media_server_));
    EXPECT_TRUE(link_.IsForeign(&stranger_));
    // A packet that names no sender has nobody to refuse.
    EXPECT_FALSE(link_.IsForeign(nullptr));
}

TEST_F(MediaLinkTest, AWebSocketMediaServerCarriesTheMediaUntilRTPIsChosenAgain)
{
    link_.SetRTPParams("127.0.0.1", 9);
    link_.SetWSMParams("wss://127.0.0.1:1/media", "token", "127.0.0.1:9");
    EXPECT_TRUE(link_.UseWSM());
    EXPECT_EQ(&link_.Chosen(), static_cast<Transport::ISocket*>(&wsm_));
    EXPECT_FALSE(link_.IsForeign(&stranger_));

    link_.SetRTPParams("127.0.0.1", 9);
    EXPECT_FALSE(link_.UseWSM());
    EXPECT_EQ(&link_.Chosen(), static_cast<Transport::ISocket*>(&rtp_));
    EXPECT_TRUE(link_.IsForeign(&stranger_));
}

} // namespace
