/*
 * Shows one video stream in a tile and sends key frame, frame rate and remote control requests
 * back to its source. Packets from either socket pass through meter_, decryptor_, collector_,
 * decoder_, decoded_ and splitter_, then through resizer_ into jb_, from which control_ pulls
 * frames; the splitter's second outlet feeds the recorder. The user's own video enters at
 * splitter_ from the local capture session and so skips the receiving half. Start, Pause, Resume
 * and ForceKeyFrame choose their path by my_. When Avatar() is true, the tile runs without link,
 * decoder or jitter buffer.
 */
#include "devices/RendererVideoSession.h"

#include "app/TimeMeter.h"
#include "devices/ControlMessage.h"
#include "media/PayloadCipher.h"
#include "media/Recorder.h"
#include "media/Resolution.h"
#include "transport/RTPPacket.h"

#include <cerrno>
#include <spdlog/spdlog.h>

namespace RendererSession
{

namespace
{
// Handed to meter_ with the callback that answers slow processing, in milliseconds.
constexpr int64_t kSlowChainMs = 10;
// Up to this height SlowRenderingCallback stops asking the sender for less and tells the client
// instead.
constexpr unsigned kSmallPictureLines = 120;
} // namespace

RendererVideoSession::RendererVideoSession(Common::TimeMeter& clock)
    : RendererVideoSession(clock, &Common::TimeMeter::MonotonicMicroseconds)
{
}

// chain_clock is the time source of meter_ alone; the jitter buffer runs on clock. The other
// constructor supplies the monotonic microsecond clock.
RendererVideoSession::RendererVideoSession(Common::TimeMeter& clock, Common::RuntimeMeter::Clock chain_clock)
    : jb_(clock), meter_(
                      kSlowChainMs, [this](int64_t ms) { SlowRenderingCallback(static_cast<long>(ms)); }, decryptor_,
                      chain_clock),
      wsm_socket_([this](Transport::WSMEvent event) {
          if (event != Transport::WSMLoggedOn)
              return;
          if (started_.load() && !my_)
              Ping();
          // A decoder cannot build a picture from the middle of a stream, so a fresh logon also
          // asks for a key frame.
          ForceKeyFrame(0);
      }),
      control_(std::make_shared<VideoRenderer::VideoRenderer>()), resolution_(Video::rHD),
      system_(spdlog::get("System")), error_(spdlog::get("Error"))
{
    // Both callbacks capture this, while control_ is shared and may outlive the session; the
    // destructor therefore clears them.
    control_->SetResizeCallback([this](int width, int height) { SetTileSize(width, height); });
    control_->SetDecodedCounter([this] { return decoded_.Count(); });
    control_->SetResolution(Video::rHD);
    // Both sockets feed the same entry, so the rest of the chain does not depend on the transport
    // in use.
    rtp_socket_.SetReceiver(&meter_, nullptr);
    wsm_socket_.SetReceiver(&meter_, nullptr);
    decryptor_.SetReceiver(&collector_);
    collector_.SetReceiver(&decoder_);
    decoder_.SetReceiver(&decoded_);
    decoded_.SetReceiver(&splitter_);
    splitter_.SetFirst(&resizer_);
    resizer_.SetReceiver(&jb_);
    decoder_.SetCallback(this);
    // Decoder, resizer and tile begin with the same resolution as resolution_; SetResolution later
    // changes them together.
    decoder_.SetResolution(Video::rHD);
    resizer_.SetResolution(Video::rHD);
}

RendererVideoSession::~RendererVideoSession()
{
    Stop();
    // Also a session never started (or attached again after its Stop): the capture thread
    // must not reach a splitter that is going away.
    ReleaseLocalCVS();
    // Only the WebSocket's handler could still call in; stopped, it no longer does.
    wsm_socket_.Stop();
    // A window may still hold the tile: it must not reach into a session that is gone.
    control_->SetResizeCallback(nullptr);
    control_->SetDecodedCounter(nullptr);
}

// A caption takes precedence over the name in the tile, yet the name is stored all the same: it is
// what notifications carry, and what the tile shows again once the caption is emptied.
void RendererVideoSession::SetName(std::string_view name)
{
    {
        // Guards against Name() being called from another thread, as when slow processing is
        // reported. The lock ends before control_ is called.
        std::lock_guard lock(name_mutex_);
        name_ = name;
    }
    control_->SetName(caption_.empty() ? name : std::string_view(caption_));
}

void RendererVideoSession::SetCaption(std::string_view caption)
{
    caption_ = caption;
    control_->SetName(caption_.empty() ? std::string_view(name_) : std::string_view(caption_));
}

// Returns a copy, so the caller's string stays valid when SetName replaces name_ after the lock is
// released.
std::string RendererVideoSession::Name() const
{
    std::lock_guard lock(name_mutex_);
    return name_;
}

void RendererVideoSession::SetDeviceType(Proto::DeviceType type)
{
    device_type_ = type;
    control_->SetDeviceType(type);
}

void RendererVideoSession::SetRTPParams(std::string_view address, unsigned short port)
{
    link_.SetRTPParams(address, port);
}

void RendererVideoSession::SetWSMParams(std::string_view server, std::string_view access_token,
                                        std::string_view media_address)
{
    link_.SetWSMParams(server, access_token, media_address);
}

// The recorder is borrowed and must outlive its use here; nullptr takes it off the splitter.
// Setting one does not announce the stream to it: AddToRecorder does, and Start calls that for a
// recorder already set.
void RendererVideoSession::SetRecorder(Recorder::Recorder* recorder)
{
    recorder_ = recorder;
    splitter_.SetSecond(recorder);
}

void RendererVideoSession::AddToRecorder()
{
    if (recorder_)
        recorder_->AddVideo(author_ssrc_, client_id_, resolution_.load(),
                            device_type_ == Proto::DeviceType::Demonstration);
}

// A different capture session, or nullptr, first takes the splitter off the old one. Passing the
// same session again skips that and attaches anew, which is needed after Stop, because Start does
// not attach.
void RendererVideoSession::SetLocalCVS(std::shared_ptr<CaptureSession::CaptureVideoSession> capture)
{
    if (local_ != capture)
        ReleaseLocalCVS();
    local_ = std::move(capture);
    if (local_)
        local_->SetLocalReceiver(&splitter_);
}

// local_ stays set, so key frame and frame rate requests for an own stream still reach the capture
// session after the splitter is detached.
void RendererVideoSession::ReleaseLocalCVS()
{
    if (local_)
        local_->DetachLocalReceiver(&splitter_);
}

void RendererVideoSession::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    // The tile gets a copy first, because the next line moves the callback away.
    control_->SetDeviceNotifyCallback(callback);
    notify_.Set(std::move(callback));
}

void RendererVideoSession::Notify(Client::DeviceNotifyType type, int value, std::string_view message)
{
    notify_.Notify(Name(), type, Proto::DeviceType::VideoRenderer, device_id_, value, message);
}

void RendererVideoSession::SetFrameRate(unsigned int fps)
{
    // 0 frames a second has no frame duration; the buffer keeps the one it has.
    if (fps == 0 || fps == frame_rate_)
        return;
    frame_rate_ = fps;
    // Whole milliseconds, rounded down: 30 frames a second gives 33 ms, 60 gives 16 ms.
    jb_.SetFrameDuration(1000 / fps);
}

// Changes the rate at the source, unlike SetFrameRate, which adjusts only this side's buffer. An
// own stream is changed directly in the capture session, a remote one by a control message. The
// buffer then follows the requested rate without waiting for a confirmation.
void RendererVideoSession::SetRemoteFrameRate(unsigned int fps)
{
    if (fps == 0)
        return;
    if (my_)
    {
        if (local_)
            local_->SetFrameRate(fps);
    }
    else
    {
        SendControl(CaptureSession::MakeControlMessage(CaptureSession::ControlMessageCode::SetFrameRate,
                                                       receiver_ssrc_, fps));
    }
    jb_.SetFrameDuration(1000 / fps);
}

// Can be called before Start: the value is then only stored and passed on. While started, a key
// frame is also requested so that the picture can begin afresh at the new size.
void RendererVideoSession::SetResolution(unsigned int resolution)
{
    resolution_ = resolution;
    decoder_.SetResolution(resolution);
    resizer_.SetResolution(resolution);
    control_->SetResolution(resolution);
    if (recorder_)
        recorder_->ChangeVideoResolution(author_ssrc_, resolution);
    if (started_.load())
        ForceKeyFrame(0);
}

void RendererVideoSession::SendControl(const Transport::RTCPPacket& packet)
{
    link_.Send(packet);
}

// For an own stream the capture session is asked directly, and nothing happens when none is set. A
// remote request goes out over the link, and key_frame_requests_ counts only those. The calls made
// here pass 0 as seq.
void RendererVideoSession::ForceKeyFrame(unsigned int seq)
{
    if (my_)
    {
        if (local_)
            local_->ForceKeyFrame();
        return;
    }
    ++key_frame_requests_;
    SendControl(
        CaptureSession::MakeControlMessage(CaptureSession::ControlMessageCode::ForceKeyFrame, receiver_ssrc_, seq));
    system_->trace("Video renderer (device id: {0:d}) send forcing key frame (seq: {1:d})", device_id_, seq);
}

// Reached from meter_, hence only for streams received over a socket. With more than 120 lines the
// sender is asked to reduce complexity; otherwise the client is notified. A height of 360 sends
// the request, while 120 is not above the limit and notifies.
void RendererVideoSession::SlowRenderingCallback(long ms)
{
    // One copy taken under the lock serves all the messages below, even if SetName runs meanwhile.
    const std::string name = Name();
    system_->warn("RendererVideoSession[{0},{1}] :: Too slow rendering detected, processing time: {2} ms", name,
                  device_id_, ms);
    const auto size = Video::GetValues(resolution_.load());
    if (size.height > kSmallPictureLines)
    {
        SendControl(
            CaptureSession::MakeControlMessage(CaptureSession::ControlMessageCode::ReduceComplexity, receiver_ssrc_));
        system_->warn("RendererVideoSession[{0},{1}] :: Sent RTCP reduce complexity request (resolution: {2}x{3})",
                      name, device_id_, size.width, size.height);
    }
    else
    {
        Notify(Client::DeviceNotifyType::RendererTooSlow);
        system_->warn(
            "RendererVideoSession[{0},{1}] :: Triggered device notify callback (resolution too small: {2}x{3})",
            name, device_id_, size.width, size.height);
    }
}

// Sends an RTP header without payload, carrying the receiver's SSRC. Own streams have no use for
// it, and before Start the SSRC is not yet set.
void RendererVideoSession::Ping()
{
    if (!started_.load() || my_)
        return;
    Transport::RTPPacket::RTPHeader header;
    header.ssrc_ = receiver_ssrc_;
    const Transport::RTPPacket ping(header, nullptr, 0);
    link_.Send(ping);
}

// Shared by Start and Resume. A decoder that did not start is logged and reported to the client;
// the link is not closed here, and the callers carry on.
void RendererVideoSession::StartRemote()
{
    link_.Start();
    decoder_.Start(decoder_type_, Video::ColorSpace::RGB32);
    if (!decoder_.IsStarted())
    {
        error_->info("Can't start video renderer decoder because no memory, client id: {0:d}, device id: {1:d}, "
                     "receiver ssrc: {2:d}, author ssrc: {3:d}",
                     client_id_, device_id_, receiver_ssrc_, author_ssrc_);
        Notify(Client::DeviceNotifyType::OutOfMemory, ENOMEM, "no memory for the decoder");
    }
}

// The link goes first, so the source of packets is stopped before the decoder that consumes them.
void RendererVideoSession::StopRemote()
{
    link_.Stop();
    decoder_.Stop();
}

void RendererVideoSession::Start(unsigned int receiver_ssrc, unsigned int author_ssrc, unsigned int device_id,
                                 std::string_view key)
{
    if (started_.load())
        return;
    // Stored before the key is checked, because the error messages and notifications below use
    // these values.
    device_id_ = device_id;
    receiver_ssrc_ = receiver_ssrc;
    author_ssrc_ = author_ssrc;
    key_ = key;
    // Only a remote stream needs a key, link and decoder. An empty key means an unprotected
    // stream: decryptor_ is then not started.
    const bool remote = !my_ && !Avatar();
    // A stream that is meant to be protected is not shown at all with a key that cannot
    // open it, rather than fed to the decoder as ciphertext.
    if (remote && !key_.empty() && !decryptor_.Start(key_))
    {
        decryptor_.Stop();
        const std::string problem = Crypto::KeyProblem(key_);
        // No problem found with the key means the cipher itself could not be made, which is
        // reported as lack of memory. Otherwise the text says why the key was refused. Either way
        // the return comes before started_ is set, so Start can be tried again.
        if (problem.empty())
        {
            error_->error("Can't start video renderer session: no cipher for the media key, client id: {0:d}, "
                          "device id: {1:d}, receiver ssrc: {2:d}, author ssrc: {3:d}",
                          client_id_, device_id_, receiver_ssrc_, author_ssrc_);
            Notify(Client::DeviceNotifyType::OutOfMemory, ENOMEM, "no memory for the media cipher");
            return;
        }
        error_->error("Can't start video renderer session: the media key is refused ({4}), client id: {0:d}, "
                      "device id: {1:d}, receiver ssrc: {2:d}, author ssrc: {3:d}",
                      client_id_, device_id_, receiver_ssrc_, author_ssrc_, problem);
        // The stream cannot be shown: it ends here, without a box claiming memory ran out.
        notify_.NotifyKeyRefused(Name(), Client::DeviceNotifyType::DeviceEnded, Proto::DeviceType::VideoRenderer,
                                 device_id_, problem);
        return;
    }
    // Must be set before Ping below, which sends nothing for a session that is not started.
    started_ = true;
    control_->SetId(device_id_, client_id_);
    control_->SetName(caption_.empty() ? name_ : caption_);
    control_->Start([this](Transport::OwnedRTPPacket& frame) { jb_.GetFrame(frame); });
    resizer_.Start();
    if (recorder_)
        AddToRecorder();
    // The new run may carry another stream, so packets gathered in the previous one must not mix
    // with it.
    collector_.Reset();
    if (!Avatar())
    {
        jb_.Start(JB::Video, name_);
        if (!jb_.IsStarted())
        {
            error_->info("Can't start video renderer jitter buffer because no memory, client id: {0:d}, "
                         "device id: {1:d}, receiver ssrc: {2:d}, author ssrc: {3:d}",
                         client_id_, device_id_, receiver_ssrc_, author_ssrc_);
            Notify(Client::DeviceNotifyType::OutOfMemory, ENOMEM, "no memory for the jitter buffer");
        }
    }
    // Also an own stream: one paused before its last Stop would otherwise stay frozen.
    if (!Avatar())
        splitter_.SetFirst(&resizer_);
    if (remote)
    {
        // The link has to be started before a ping can go out. Over a WebSocket, the logon handler
        // pings as well.
        StartRemote();
        Ping();
    }
    if (!Avatar())
        ForceKeyFrame(0);
    const auto size = Video::GetValues(resolution_.load());
    system_->info("Started video renderer session, client id: {0:d}, device id: {1:d}, receiver ssrc: {2:d}, "
                  "author ssrc: {3:d}, resolution: {4}x{5}",
                  client_id_, device_id_, receiver_ssrc_, author_ssrc_, size.width, size.height);
}

// The exchange lets only the first call after a Start do the work, so the destructor can call Stop
// whatever the state.
void RendererVideoSession::Stop()
{
    if (!started_.exchange(false))
        return;
    link_.Stop();
    // The own preview leaves first, so no capture thread is in the chain below; only this
    // session's own attachment, never one a newer renderer made.
    ReleaseLocalCVS();
    decoder_.Stop();
    jb_.Stop();
    decryptor_.Stop();
    control_->Stop();
    resizer_.Stop();
    if (recorder_)
        recorder_->DeleteVideo(author_ssrc_);
    system_->info("Stoped video renderer session, client id: {0:d}, device id: {1:d}, receiver ssrc: {2:d}, "
                  "author ssrc: {3:d}",
                  client_id_, device_id_, receiver_ssrc_, author_ssrc_);
}

// started_ stays set and the tile keeps running. An own stream is cut at the splitter's first
// outlet, which leaves the recorder's outlet connected; a remote one loses link and decoder, so
// nothing reaches the recorder either.
void RendererVideoSession::Pause()
{
    if (Avatar())
        return;
    if (my_)
        splitter_.SetFirst(nullptr);
    else
        StopRemote();
    system_->info("Paused video renderer session, client id: {0:d}, device id: {1:d}, receiver ssrc: {2:d}, "
                  "author ssrc: {3:d}",
                  client_id_, device_id_, receiver_ssrc_, author_ssrc_);
}

void RendererVideoSession::Resume()
{
    if (Avatar())
        return;
    if (my_)
        splitter_.SetFirst(&resizer_);
    else
        StartRemote();
    // Frames sent during the pause never reached the decoder, and later ones may build on them; a
    // key frame gives it a new starting point.
    ForceKeyFrame(0);
    system_->info("Resumed video renderer session, client id: {0:d}, device id: {1:d}, receiver ssrc: {2:d}, "
                  "author ssrc: {3:d}",
                  client_id_, device_id_, receiver_ssrc_, author_ssrc_);
}

// Mouse and key events travel as control messages addressed by receiver_ssrc_, over the same link
// as the key frame requests. Neither overload checks started_ or my_.
void RendererVideoSession::SendRCAction(Transport::RTCPPacket::RemoteControlAction action, int x, int y)
{
    SendControl(CaptureSession::MakeMouseAction(receiver_ssrc_, action, x, y));
}

void RendererVideoSession::SendRCAction(Transport::RTCPPacket::RemoteControlAction action, unsigned char modifier,
                                        const char* key, unsigned char key_size)
{
    SendControl(CaptureSession::MakeKeyAction(receiver_ssrc_, action, modifier, key, key_size));
}

// clang-format off
void RendererVideoSession::MouseMove(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseMove, x, y); }
void RendererVideoSession::MouseLeftDown(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseLeftDown, x, y); }
void RendererVideoSession::MouseLeftUp(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseLeftUp, x, y); }
void RendererVideoSession::MouseCenterDown(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseCenterDown, x, y); }
void RendererVideoSession::MouseCenterUp(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseCenterUp, x, y); }
void RendererVideoSession::MouseRightDown(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseRightDown, x, y); }
void RendererVideoSession::MouseRightUp(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseRightUp, x, y); }
void RendererVideoSession::MouseRightDblClick(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseRightDblClick, x, y); }
void RendererVideoSession::MouseLeftDblClick(int x, int y) { SendRCAction(Transport::RTCPPacket::MouseLeftDblClick, x, y); }
// The wheel has no position: delta travels in the x field and y is 0.
void RendererVideoSession::MouseWheel(int delta) { SendRCAction(Transport::RTCPPacket::MouseWheel, delta, 0); }
// clang-format on

void RendererVideoSession::KeyDown(unsigned char modifier, const char* key, unsigned char key_size)
{
    SendRCAction(Transport::RTCPPacket::KeyDown, modifier, key, key_size);
}

void RendererVideoSession::KeyUp(unsigned char modifier, const char* key, unsigned char key_size)
{
    SendRCAction(Transport::RTCPPacket::KeyUp, modifier, key, key_size);
}

} // namespace RendererSession
