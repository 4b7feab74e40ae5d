// Control messages: the exact bytes each one puts on the wire, and what the capture
// sessions do with the ones they receive (and with the ones they must refuse).

#include "devices/CaptureAudioSession.h"
#include "devices/CaptureVideoSession.h"
#include "devices/ControlMessage.h"
#include "devices/RendererAudioSession.h"
#include "devices/RendererVideoSession.h"

#include "app/TimeMeter.h"
#include "media/AudioMixer.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace
{

using namespace CaptureSession;
using Transport::RTCPPacket;

// Serializes a packet into a 64-byte scratch buffer and returns just the bytes Serialize reported
// as written. The expectation is non-fatal, so after a failure the caller still gets a vector,
// sized by whatever length holds then; it starts at 0.
std::vector<uint8_t> Wire(const RTCPPacket& packet)
{
    uint8_t buffer[64] = {};
    uint32_t length = 0;
    EXPECT_TRUE(packet.Serialize(buffer, sizeof buffer, &length));
    return {buffer, buffer + length};
}

// Drops the first 12 bytes of the wire form: 4 of RTCP header, 4 of SSRC and 4 of message code.
// The packet must serialize to at least 12 bytes, because the iterator arithmetic has no check of
// its own.
std::vector<uint8_t> Data(const RTCPPacket& packet)
{
    const auto w = Wire(packet);
    return {w.begin() + 12, w.end()};
}

// One row of the table: a label for the failure trace, the packet under test, and the eight data
// bytes expected after the first 12.
struct Vector
{
    const char* what;
    RTCPPacket packet;
    std::vector<uint8_t> data;
};

TEST(ControlMessageTest, EachMessageHasItsHeaderSsrcCodeAndDataBytes)
{
    // The key byte is copied unchanged: 0x24 in, 0x24 in the last data byte.
    const char key[4] = {0x24, 0, 0, 0};
    // Four different letters make the byte order visible: they come out as d, c, b, a. With a
    // length of 1 just the 'a' is taken, and it lands in the last data byte with zeros before it.
    const char letters[4] = {'a', 'b', 'c', 'd'};
    // Fields are big-endian. A control value fills the first four data bytes. A mouse action is 16
    // bits of action, x and y, then two zero bytes: 1920 is 0x0780, 1080 is 0x0438, -1 is 0xFFFF
    // and -120 is 0xFF88 in two's complement. A key action is 16 bits of action, 16 bits of key
    // code (50 is 0x32) and four key bytes in reverse.
    const std::vector<Vector> vectors = {
        {"key frame", MakeControlMessage(ControlMessageCode::ForceKeyFrame, 7, 0x01020304), {1, 2, 3, 4, 0, 0, 0, 0}},
        {"reduce", MakeControlMessage(ControlMessageCode::ReduceComplexity, 7), {0, 0, 0, 0, 0, 0, 0, 0}},
        {"rate", MakeControlMessage(ControlMessageCode::SetFrameRate, 7, 15), {0, 0, 0, 15, 0, 0, 0, 0}},
        {"mouse move", MakeMouseAction(7, RTCPPacket::MouseMove, 1920, 1080), {0, 0, 7, 0x80, 4, 0x38, 0, 0}},
        {"negative x", MakeMouseAction(7, RTCPPacket::MouseLeftDown, -1, 2), {0, 2, 0xFF, 0xFF, 0, 2, 0, 0}},
        {"wheel", MakeMouseAction(7, RTCPPacket::MouseWheel, -120, 0), {0, 9, 0xFF, 0x88, 0, 0, 0, 0}},
        {"key down", MakeKeyAction(7, RTCPPacket::KeyDown, 50, key, 4), {0, 0x0B, 0, 0x32, 0, 0, 0, 0x24}},
        {"key bytes reversed", MakeKeyAction(7, RTCPPacket::KeyUp, 0, letters, 4), {0, 0x0A, 0, 0, 'd', 'c', 'b', 'a'}},
        {"short key", MakeKeyAction(7, RTCPPacket::KeyUp, 0, letters, 1), {0, 0x0A, 0, 0, 0, 0, 0, 'a'}},
    };
    for (const auto& v : vectors)
    {
        SCOPED_TRACE(v.what);
        const auto wire = Wire(v.packet);
        // Fatal, because the lines below index into the bytes: 12 bytes before the data plus 8 of
        // data make 20.
        ASSERT_EQ(wire.size(), 20u);
        // Version 2, application packet, the transport's length field, SSRC 7.
        EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 8),
                  (std::vector<uint8_t>{0x80, 204, 0, RTCPPacket::MessageLengthField, 0, 0, 0, 7}));
        // The code is a 32-bit big-endian number and those sent here fit in one byte, so the three
        // upper bytes must be zero and the fourth carries the code.
        EXPECT_EQ(wire[8], 0);
        EXPECT_EQ(wire[9], 0);
        EXPECT_EQ(wire[10], 0);
        EXPECT_EQ(wire[11], v.packet.record_.code_);
        EXPECT_EQ(Data(v.packet), v.data);

        // The round trip: parsing the bytes into a fresh packet must give back an equal record, so
        // the writer and the reader cannot drift apart unnoticed.
        RTCPPacket back;
        ASSERT_TRUE(back.Parse(wire.data(), static_cast<uint32_t>(wire.size())));
        EXPECT_TRUE(IsControlMessage(back));
        EXPECT_EQ(back.record_, v.packet.record_);
    }
    EXPECT_EQ(ControlValue(MakeControlMessage(ControlMessageCode::PacketLoss, 1, 15)), 15u);
    EXPECT_EQ(ControlAction(MakeMouseAction(1, RTCPPacket::MouseRightDblClick, 0, 0)), 8);
    // A default-built packet is no control message; the next test sends such a packet to a session
    // as well.
    EXPECT_FALSE(IsControlMessage(RTCPPacket()));
}

// Fixture for sessions fed with control messages by direct calls. A session compares the sender's
// address with the one given to SetRTPParams, so the tests choose between acceptance and refusal
// through the address passed to Deliver.
class CaptureControlTest : public ::testing::Test
{
public:
    // A session that is started on a camera that does not exist: its transport runs and
    // control messages reach it, while no picture is taken.
    void StartCamera(CaptureVideoSession& session)
    {
        // Device, callback and address are all set before Start, which needs the device type and
        // may already raise notices.
        session.SetDevice(Client::Device{Proto::DeviceType::Camera, "Cam", "/dev/video-none", {}});
        session.SetDeviceNotifyCallback(notes_.Callback());
        session.SetRTPParams("127.0.0.1", 9);
        session.Start(5, Video::ColorSpace::I420, 3, "");
        // A fatal failure here ends just this helper; the calling test carries on with its next
        // line.
        ASSERT_TRUE(session.Started());
    }
    // Hands the packet straight to the session's Send, as if it had arrived from the given
    // address. No network is involved, so the tests can check the effect right after the call.
    void Deliver(Transport::ISocket& session, const RTCPPacket& packet, const Transport::Address* from)
    {
        session.Send(packet, from);
    }

    Common::TimeMeter clock_;
    // The callback from NotifyLog holds a pointer to this object, so it has to outlive the
    // sessions. As a fixture member it does, since the sessions are locals of the tests.
    devtest::NotifyLog notes_;
    const Transport::Address media_server_{"127.0.0.1", 9};
    // Same host as the media server and a different port, so a check of the IP address alone would
    // let this sender through.
    const Transport::Address stranger_{"127.0.0.1", 10};
};

TEST_F(CaptureControlTest, VideoSessionActsOnKeyFrameReduceAndRateFromItsMediaServerOnly)
{
    // Capture begins before the session exists, so the log lines of its messages are collected.
    tqtest::LogCapture system("System");
    CaptureVideoSession session(clock_);
    StartCamera(session);

    Deliver(session, MakeControlMessage(ControlMessageCode::ForceKeyFrame, 1, 4711), &media_server_);
    EXPECT_TRUE(system.Contains("Camera[Cam] :: Received force key frame (last_recv_seq: 4711)"));

    Deliver(session, MakeControlMessage(ControlMessageCode::ReduceComplexity, 1), &media_server_);
    // The session does not lower anything by itself that this test can see: the request reaches
    // the owner as one Overload notice.
    EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::Overload), 1u);
    EXPECT_TRUE(system.Contains("Camera[Cam] :: Received ReduceComplexity"));

    Deliver(session, MakeControlMessage(ControlMessageCode::SetFrameRate, 1, 15), &media_server_);
    EXPECT_EQ(session.GetFrameRate(), 15u);
    // The division by the rate is never reached with 0: ignored and counted.
    Deliver(session, MakeControlMessage(ControlMessageCode::SetFrameRate, 1, 0), &media_server_);
    EXPECT_EQ(session.GetFrameRate(), 15u);
    EXPECT_EQ(session.GetControlCounters().zero_rate, 1u);

    // Anyone else on the network steers nothing.
    system.Clear();
    // The values differ from the state reached above: a rate of 5 that slipped through would show
    // against the 15, and a second Overload notice would raise the count to 2.
    Deliver(session, MakeControlMessage(ControlMessageCode::SetFrameRate, 1, 5), &stranger_);
    Deliver(session, MakeControlMessage(ControlMessageCode::ForceKeyFrame, 1, 1), &stranger_);
    Deliver(session, MakeControlMessage(ControlMessageCode::ReduceComplexity, 1), &stranger_);
    EXPECT_EQ(session.GetFrameRate(), 15u);
    EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::Overload), 1u);
    EXPECT_FALSE(system.Contains("Received"));
    EXPECT_EQ(session.GetControlCounters().foreign, 3u);

    // Codes no capture video session acts on.
    for (uint32_t code : {2u, 5u, 0u, 99u})
    {
        // Built as a valid request for rate 7, then given another code. A session that acted
        // without looking at the code would change the rate from 15 to 7.
        RTCPPacket other = MakeControlMessage(ControlMessageCode::SetFrameRate, 1, 7);
        other.record_.code_ = code;
        Deliver(session, other, &media_server_);
    }
    RTCPPacket report; // a receiver report: typed, no record
    Deliver(session, report, &media_server_);
    EXPECT_EQ(session.GetFrameRate(), 15u);
    // The log was cleared before the stranger's messages, so this covers those and the codes
    // above.
    EXPECT_FALSE(system.Contains("Received"));

    // The rate outlives the next start.
    session.Stop();
    // Start does not put the rate back to a default; a rate asked for by the media server stays
    // until another request changes it.
    session.Start(5, Video::ColorSpace::I420, 3, "");
    EXPECT_EQ(session.GetFrameRate(), 15u);
}

TEST_F(CaptureControlTest, RemoteInputNeedsTheGrantAndAScreen)
{
    CaptureVideoSession session(clock_);
    StartCamera(session);
    // A camera takes no remote input, granted or not.
    session.SetRCActions(true);
    // The grant is stored and readable even on a camera; the refusal happens when an input message
    // arrives.
    EXPECT_TRUE(session.IsRCActionsEnabled());
    Deliver(session, MakeMouseAction(1, RTCPPacket::MouseMove, 3, 4), &media_server_);
    session.SetRCActions(false);
    Deliver(session, MakeMouseAction(1, RTCPPacket::MouseMove, 3, 4), &media_server_);
    // One refusal with the grant and one without make 2, so the device type alone is enough to
    // refuse.
    EXPECT_EQ(session.GetControlCounters().refused_input, 2u);
}

TEST_F(CaptureControlTest, AudioSessionTakesOnlyPacketLoss)
{
    // This session is never started: the address from SetRTPParams is all it needs to tell the
    // media server from others and to take the loss value.
    CaptureAudioSession session(clock_);
    session.SetRTPParams("127.0.0.1", 9);
    Deliver(session, MakeControlMessage(ControlMessageCode::PacketLoss, 1, 15), &media_server_);
    EXPECT_EQ(session.GetPacketLoss(), 15);
    Deliver(session, MakeControlMessage(ControlMessageCode::PacketLoss, 1, 40), &stranger_);
    EXPECT_EQ(session.GetPacketLoss(), 15);
    EXPECT_EQ(session.GetControlCounters().foreign, 1u);
    // Both messages carry 30, so reading their value as a packet loss would show against the 15.
    Deliver(session, MakeControlMessage(ControlMessageCode::ForceKeyFrame, 1, 30), &media_server_);
    Deliver(session, MakeControlMessage(ControlMessageCode::SetFrameRate, 1, 30), &media_server_);
    EXPECT_EQ(session.GetPacketLoss(), 15);
}

// A key the payload encryption refuses keeps every session stopped and is reported as
// what it is: the stream's own failure with EKEYREJECTED and the key's problem in words,
// not as "no memory", and never with the key in the log or the notice.
TEST_F(CaptureControlTest, AKeyTheEncryptionStageRefusesKeepsEverySessionStoppedAndIsNamed)
{
    Audio::AudioMixer mixer;
    // One kind of session with the notice code and device type it must report. The start function
    // builds the session, tries the key and destroys the session on return.
    struct Session
    {
        const char* what;
        Client::DeviceNotifyType code;
        Proto::DeviceType type;
        // Starts a session with `key`; true when it counts as started.
        std::function<bool(CaptureControlTest&, const std::string& key)> start;
    };
    const Session sessions[] = {
        {"camera", Client::DeviceNotifyType::CameraError, Proto::DeviceType::Camera,
         [](CaptureControlTest& t, const std::string& key) {
             CaptureVideoSession video(t.clock_);
             video.SetDevice(Client::Device{Proto::DeviceType::Camera, "Cam", "/dev/video-none", {}});
             video.SetDeviceNotifyCallback(t.notes_.Callback());
             video.SetRTPParams("127.0.0.1", 9);
             video.Start(5, Video::ColorSpace::I420, 3, key);
             // The result is worked out before the session is destroyed. A running RTP socket
             // counts as started too, so a session that reports itself stopped but leaves its
             // transport running fails the test.
             return video.Started() || video.GetRTPSocket().Runned();
         }},
        {"screen", Client::DeviceNotifyType::CameraError, Proto::DeviceType::Demonstration,
         [](CaptureControlTest& t, const std::string& key) {
             CaptureVideoSession video(t.clock_);
             video.SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
             video.SetDeviceNotifyCallback(t.notes_.Callback());
             video.SetRTPParams("127.0.0.1", 9);
             video.Start(5, Video::ColorSpace::I420, 3, key);
             return video.Started() || video.GetRTPSocket().Runned();
         }},
        {"microphone", Client::DeviceNotifyType::MicrophoneError, Proto::DeviceType::Microphone,
         [](CaptureControlTest& t, const std::string& key) {
             CaptureAudioSession audio(t.clock_);
             audio.SetDevice(Client::Device{Proto::DeviceType::Microphone, "Mic", "none", {}});
             audio.SetDeviceNotifyCallback(t.notes_.Callback());
             audio.SetRTPParams("127.0.0.1", 9);
             audio.Start(6, 3, key);
             return audio.Started() || audio.GetRTPSocket().Runned();
         }},
        {"video renderer", Client::DeviceNotifyType::DeviceEnded, Proto::DeviceType::VideoRenderer,
         [](CaptureControlTest& t, const std::string& key) {
             RendererSession::RendererVideoSession video(t.clock_);
             video.SetName("Member");
             video.SetDeviceNotifyCallback(t.notes_.Callback());
             video.SetRTPParams("127.0.0.1", 9);
             // The third argument is the device id, as in the capture video sessions' fourth; the
             // notice must carry this 3.
             video.Start(7, 8, 3, key);
             return video.Started();
         }},
        {"audio renderer", Client::DeviceNotifyType::DeviceEnded, Proto::DeviceType::AudioRenderer,
         [&mixer](CaptureControlTest& t, const std::string& key) {
             RendererSession::RendererAudioSession audio(t.clock_, mixer);
             audio.SetName("Member");
             audio.SetDeviceNotifyCallback(t.notes_.Callback());
             audio.SetRTPParams("127.0.0.1", 9);
             audio.Start(7, 8, 3, key);
             return audio.Started() || audio.GetRTPSocket().Runned();
         }},
    };
    struct Key
    {
        std::string text;
        std::string problem;
    };
    // One key for each check: "not a key" is 9 characters and fails on length, while 64 times 'z'
    // has the right length and fails on its digits.
    const Key keys[] = {{"not a key", "it has 9 characters instead of 64"},
                        {std::string(64, 'z'), "not a hexadecimal digit"}};
    for (const Session& session : sessions)
        for (const Key& key : keys)
        {
            // The trace names the key by its length, 9 or 64, which is enough to tell the two
            // apart.
            SCOPED_TRACE(std::string(session.what) + " with a key of " + std::to_string(key.text.size()));
            tqtest::LogCapture errors("Error");
            notes_.Clear();
            EXPECT_FALSE(session.start(*this, key.text));
            const auto all = notes_.All();
            // Exactly one notice per refused start; fatal, because the lines below read the first
            // element.
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].code, session.code);
            EXPECT_EQ(all[0].type, session.type);
            EXPECT_EQ(all[0].device_id, 3u);
            EXPECT_EQ(all[0].value, EKEYREJECTED);
            EXPECT_NE(all[0].message.find("the media key is refused: "), std::string::npos) << all[0].message;
            EXPECT_NE(all[0].message.find(key.problem), std::string::npos) << all[0].message;
            EXPECT_TRUE(errors.Contains(key.problem));
            EXPECT_FALSE(errors.Contains(key.text)) << "the key never reaches the log";
            EXPECT_EQ(all[0].message.find(key.text), std::string::npos) << "nor the notice";
        }
}

// An encoder that cannot start is reported with the session's own device type, so that
// the owner stops the screen share and not the camera (a picture of 0 x 0 cannot be encoded).
TEST_F(CaptureControlTest, AnEncoderThatCannotStartNamesTheSessionsDevice)
{
    for (const auto type : {Proto::DeviceType::Camera, Proto::DeviceType::Demonstration})
    {
        SCOPED_TRACE(static_cast<int>(type));
        notes_.Clear();
        CaptureVideoSession session(clock_);
        session.SetDevice(Client::Device{type, "Source", "/dev/video-none", {}});
        session.SetDeviceNotifyCallback(notes_.Callback());
        // Set before Start, since that is where the encoder is started and its failure reported.
        session.SetResolution(0);
        session.SetRTPParams("127.0.0.1", 9);
        session.Start(5, Video::ColorSpace::I420, 3, "");
        ASSERT_EQ(notes_.All().size(), 1u);
        EXPECT_EQ(notes_.All()[0].code, Client::DeviceNotifyType::OutOfMemory);
        // The type must follow the device: with Demonstration in the second round, a fixed Camera
        // would fail here.
        EXPECT_EQ(notes_.All()[0].type, type);
        EXPECT_EQ(notes_.All()[0].value, ENOMEM);
        EXPECT_EQ(notes_.All()[0].message, "no memory for the encoder");
        // Stop is called although the encoder failed, so it has to cope with a partly started
        // session.
        session.Stop();
    }
}

TEST_F(CaptureControlTest, AnUndefinedDeviceTypeLeavesTheSessionStopped)
{
    tqtest::LogCapture errors("Error");
    CaptureVideoSession session(clock_);
    // No SetDevice came before, so the type is still 0, and Start logs the error and returns
    // without starting.
    session.Start(5, Video::ColorSpace::I420, 3, "");
    EXPECT_FALSE(session.Started());
    EXPECT_TRUE(errors.Contains("undefined device type: 0"));
    // Stopping a session that never started must do no harm.
    session.Stop();
}

} // namespace
