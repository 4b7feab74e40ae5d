/*
 * Sends one video stream, taken from a camera or from a shared screen. Start builds the source for
 * the device's type, checks the key, then starts transport, encoder and source in that order.
 * Pictures run from the source through splitter_ to gate_ and encoder_, and on through chunker_
 * and encryptor_ to the transport link_ has chosen; an attached local receiver gets them from the
 * splitter's second output, converted by preview_. Control messages return through Send, which
 * steers the encoder, the frame rate and the shared screen's input. Settings are kept in members,
 * so a source built later receives them too.
 */
#include "devices/CaptureVideoSession.h"

#include "devices/ControlMessage.h"
#include "devices/ScreenCapturer.h"
#include "media/PayloadCipher.h"
#include "media/Resolution.h"

#include <cerrno>
#include <spdlog/spdlog.h>

namespace CaptureSession
{

namespace
{
// Receivers asking to lighten the stream are heard once per this many microseconds.
constexpr int64_t kOverloadSpacingUs = 5000000;
// Marks that no overload request has been accepted yet. It must be tested by equality before any
// subtraction, since now - INT64_MIN overflows for a clock value of zero or more.
constexpr int64_t kNever = INT64_MIN;
} // namespace

CaptureVideoSession::CaptureVideoSession(Common::TimeMeter& clock)
    : CaptureVideoSession(clock, &Common::TimeMeter::MonotonicMicroseconds)
{
}

// The control clock times the spacing of overload requests and is also handed to gate_, so a
// caller that supplies its own clock governs both.
CaptureVideoSession::CaptureVideoSession(Common::TimeMeter& clock, Common::TimeMeter::Clock control_clock)
    : wsm_socket_([](Transport::WSMEvent) {}), gate_(encoder_, control_clock), clock_(clock),
      control_clock_(control_clock), last_overload_us_(kNever), system_(spdlog::get("System")),
      error_(spdlog::get("Error"))
{
    preview_.SetParams(Video::rHD1080p, Video::ColorSpace::I420, Video::ColorSpace::RGB32);
    // Only the first output is wired here; the second stays free until SetLocalReceiver puts
    // preview_ there.
    splitter_.SetFirst(&gate_);
    encoder_.SetReceiver(&chunker_);
    chunker_.SetReceiver(&encryptor_);
    encryptor_.SetReceiver(&rtp_socket_);
    rtp_socket_.SetReceiver(nullptr, this);
    wsm_socket_.SetReceiver(nullptr, this);
}

CaptureVideoSession::~CaptureVideoSession()
{
    Stop();
    // Both transports are down: no receive thread can reach the device any more.
    camera_.reset();
}

void CaptureVideoSession::SetDevice(const Client::Device& device)
{
    {
        // Name and Type read these fields from Send, on the transports' threads, so replacing the
        // device has to hold the mutex.
        std::lock_guard lock(device_mutex_);
        device_ = device;
    }
    // Before the first Start there is no source and the device is just kept. A device of another
    // type does not change the kind of source here; the next Start does that.
    if (camera_)
        camera_->SetDevice(device_);
}

std::string CaptureVideoSession::Name() const
{
    // Returned as a copy made under the lock; a reference would be read after the lock is gone.
    std::lock_guard lock(device_mutex_);
    return device_.name;
}

Proto::DeviceType CaptureVideoSession::Type() const
{
    std::lock_guard lock(device_mutex_);
    return device_.type;
}

void CaptureVideoSession::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    // The copy must come before the move below. It also serves later sources, since Start passes
    // notify_.Get() to each one it builds.
    notify_.Set(callback);
    if (camera_)
        camera_->SetDeviceNotifyCallback(std::move(callback));
}

void CaptureVideoSession::SetRTPParams(std::string_view address, unsigned short port)
{
    link_.SetRTPParams(address, port);
}

void CaptureVideoSession::SetWSMParams(std::string_view server, std::string_view access_token,
                                       std::string_view media_address)
{
    link_.SetWSMParams(server, access_token, media_address);
}

void CaptureVideoSession::SetResolution(unsigned int resolution)
{
    resolution_ = resolution;
    // The source is halted while encoder and preview change size, so the capture thread is not
    // feeding them in the middle of the change. It is then restarted with the values remembered
    // from Start.
    const bool running = started_.load();
    if (running && camera_)
        camera_->Stop();
    encoder_.SetResolution(resolution);
    preview_.SetParams(resolution, Video::ColorSpace::I420, Video::ColorSpace::RGB32);
    if (camera_)
    {
        camera_->SetResolution(resolution);
        if (running)
            camera_->Start(color_space_, ssrc_, device_id_);
    }
}

void CaptureVideoSession::SetBitrate(int kbps)
{
    encoder_.SetBitrate(kbps);
}

void CaptureVideoSession::SetFrameRate(unsigned int fps)
{
    // A rate of 0 would leave the device without a frame interval.
    if (fps == 0)
        return;
    // Kept even without a source, because Start applies it to the one it builds.
    frame_rate_ = fps;
    if (camera_)
        camera_->SetFrameRate(fps);
}

void CaptureVideoSession::SetEncoderType(Video::CodecType type)
{
    encoder_type_ = type;
    if (started_.load())
    {
        // Only the encoder is restarted, with the new type; source and transport stay up. When the
        // session is stopped, the stored type waits for Start.
        encoder_.Stop();
        encoder_.Start(type);
    }
}

void CaptureVideoSession::SetRCActions(bool on)
{
    // Start reads the flag again for a new screen source. The cast below relies on screen_, which
    // is true only while camera_ holds a ScreenCapturer.
    rc_actions_ = on;
    if (screen_.load() && camera_)
        static_cast<Camera::ScreenCapturer&>(*camera_).SetRCMode(on);
}

void CaptureVideoSession::ForceKeyFrame()
{
    // The owner's request goes straight to the encoder, while receivers' requests pass through
    // gate_ in Send.
    encoder_.ForceKeyFrame(0);
}

void CaptureVideoSession::SetLocalReceiver(Transport::ISocket* receiver)
{
    // Under the splitter's lock: the capture thread is never inside the converter while
    // its receiver changes, and once this returns the former receiver is out of use.
    splitter_.Rewire([&](Transport::SocketSplitter::Receivers& out) {
        preview_.SetReceiver(receiver);
        // Without a receiver the converter leaves the chain altogether, so no picture is converted
        // for nobody.
        out.second = receiver ? &preview_ : nullptr;
    });
}

bool CaptureVideoSession::DetachLocalReceiver(Transport::ISocket* receiver)
{
    bool detached = false;
    splitter_.Rewire([&](Transport::SocketSplitter::Receivers& out) {
        // Comparing and clearing happen under one lock, so a receiver attached in the meantime is
        // not cut off by an older one letting go; the result is then false.
        if (receiver == nullptr || preview_.GetReceiver() != receiver)
            return;
        preview_.SetReceiver(nullptr);
        out.second = nullptr;
        detached = true;
    });
    return detached;
}

void CaptureVideoSession::Notify(Client::DeviceNotifyType type, Proto::DeviceType device_type, int value,
                                 std::string_view message)
{
    notify_.Notify(Name(), type, device_type, device_id_, value, message);
}

void CaptureVideoSession::StartTransport()
{
    // The choice can differ between sessions, so the encryptor is pointed at it on each start,
    // replacing the RTP socket wired in the constructor.
    encryptor_.SetReceiver(&link_.Chosen());
    link_.Start();
}

void CaptureVideoSession::Start(unsigned int ssrc, Video::ColorSpace color_space, unsigned int device_id,
                                std::string_view key)
{
    if (started_.load())
        return;
    ssrc_ = ssrc;
    device_id_ = device_id;
    color_space_ = color_space;
    preview_.SetParams(resolution_, Video::ColorSpace::I420, Video::ColorSpace::RGB32);
    // The source is rebuilt on every start because the device type may have changed. The old one
    // is destroyed first, and screen_ drops to false until a ScreenCapturer is really in place.
    camera_.reset();
    screen_ = false;
    switch (device_.type)
    {
    case Proto::DeviceType::Camera:
        camera_ = std::make_unique<Camera::Camera>(clock_, splitter_);
        break;
    case Proto::DeviceType::Demonstration:
        camera_ = std::make_unique<Camera::ScreenCapturer>(clock_, splitter_);
        screen_ = true;
        encoder_.SetScreenContent(true);
        static_cast<Camera::ScreenCapturer&>(*camera_).SetRCMode(rc_actions_.load());
        break;
    default:
        error_->warn("CaptureVideoSession :: Start received an undefined device type: {0:d}",
                     static_cast<int>(device_.type));
        return;
    }
    // Without a usable key nothing may leave: the encryption stage would drop every packet
    // anyway, and a session that looks started while sending nothing misleads its owner.
    if (!key.empty() && !encryptor_.Start(key))
    {
        encryptor_.Stop();
        // Tells the two failures apart: an empty text means the key is well formed and the cipher
        // could not be had, anything else is the reason the key was refused.
        const std::string problem = Crypto::KeyProblem(key);
        if (problem.empty())
        {
            error_->error("Can't start camera session: no cipher for the media key, device id: {0:d}, ssrc: {1:d}",
                          device_id, ssrc);
            Notify(Client::DeviceNotifyType::OutOfMemory, device_.type, ENOMEM, "no memory for the media cipher");
            return;
        }
        error_->error("Can't start camera session: the media key is refused ({2}), device id: {0:d}, ssrc: {1:d}",
                      device_id, ssrc, problem);
        notify_.NotifyKeyRefused(Name(), Client::DeviceNotifyType::CameraError, device_.type, device_id, problem);
        return;
    }
    // From here on Stop has work to do. The failures above return earlier and leave the session
    // stopped.
    started_ = true;
    // The new source knows nothing of earlier calls, so device, callback, size and rate are all
    // handed over before it starts.
    camera_->SetDevice(device_);
    camera_->SetDeviceNotifyCallback(notify_.Get());
    camera_->SetResolution(resolution_);
    camera_->SetFrameRate(frame_rate_.load());
    StartTransport();
    // Chunker and gate are reset before the encoder runs, so its first output does not meet state
    // left by the previous session.
    chunker_.Reset();
    gate_.Reset();
    encoder_.Start(encoder_type_);
    // The encoder's success is read from IsStarted. On failure the source stays off, but started_
    // remains true and the transport is up, so the owner still has to call Stop.
    if (encoder_.IsStarted())
    {
        camera_->Start(color_space, ssrc, device_id);
        system_->trace("Started camera session, device id: {0:d}, ssrc: {1:d}", device_id, ssrc);
    }
    else
    {
        error_->info("Can't start camera encoder because no memory, device id: {0:d}, ssrc: {1:d}", device_id, ssrc);
        // The session's own device type: a screen share that cannot start is the one the
        // owner stops, not the camera.
        Notify(Client::DeviceNotifyType::OutOfMemory, device_.type, ENOMEM, "no memory for the encoder");
    }
}

void CaptureVideoSession::Stop()
{
    if (!started_.exchange(false))
        return;
    // The source first: the capture thread leaves the chain before any stage stops.
    if (camera_)
        camera_->Stop();
    encoder_.Stop();
    encryptor_.Stop();
    link_.Stop();
    // Also waits for the splitter's lock, after which the former receiver is out of use; the next
    // session needs it attached again.
    SetLocalReceiver(nullptr);
    system_->trace("Stoped camera session, device id: {0:d}, ssrc: {1:d}", device_id_, ssrc_);
}

void CaptureVideoSession::Pause()
{
    // Only the source halts. Encoder, cipher and transport keep running and started_ stays true,
    // so Resume merely starts the source again with the remembered values.
    if (started_.load() && camera_)
        camera_->Stop();
}

void CaptureVideoSession::Resume()
{
    if (started_.load() && camera_)
        camera_->Start(color_space_, ssrc_, device_id_);
}

void CaptureVideoSession::Move(Camera::MoveAxis axis, Camera::MoveType type, int value)
{
    if (camera_)
        camera_->Move(axis, type, value);
}

void CaptureVideoSession::Zoom(int value)
{
    if (camera_)
        camera_->Zoom(value);
}

void CaptureVideoSession::ReduceComplexity()
{
    // Reported at once, without the spacing that Send applies to receivers' requests.
    Notify(Client::DeviceNotifyType::Overload, Type());
}

ControlCounters CaptureVideoSession::GetControlCounters() const
{
    // Matched to the fields of ControlCounters by position, so the order here has to follow that
    // type.
    return {foreign_.load(),       zero_rate_.load(),         refused_input_.load(),
            remote_input_.load(),  gate_.GetDeferred(),       coalesced_overloads_.load()};
}

void CaptureVideoSession::Send(const Transport::IPacket& packet, const Transport::Address* address)
{
    if (packet.GetType() != Transport::RTCP)
        return;
    // Control messages steer the encoder and the shared screen: only the media server this
    // session sends to may give them (a media link over WebSocket names no address).
    if (link_.IsForeign(address))
    {
        ++foreign_;
        return;
    }
    // The cast holds only because packets of other types have already been turned away above.
    const auto& message = static_cast<const Transport::RTCPPacket&>(packet);
    if (!IsControlMessage(message))
        return;
    switch (message.record_.code_)
    {
    case ControlMessageCode::ForceKeyFrame:
    {
        const uint32_t seq = ControlValue(message);
        system_->trace("Camera[{0}] :: Received force key frame (last_recv_seq: {1})", Name(), seq);
        gate_.Request(seq);
        break;
    }
    case ControlMessageCode::ReduceComplexity:
    {
        // Each notice makes the owner step the bitrate or the size down: one per 5 s, or a
        // member repeating the request would push the stream to the floor at once.
        const int64_t now = control_clock_();
        int64_t last = last_overload_us_.load();
        // With the last accepted request at 10000000, one at 14999999 is merged and one at
        // 15000000 passes.
        const bool spaced = last == kNever || now - last >= kOverloadSpacingUs;
        // Two transport threads may both find the spacing long enough; the exchange succeeds for
        // one of them and the other is counted as merged, so the owner hears a single notice.
        if (!spaced || !last_overload_us_.compare_exchange_strong(last, now))
        {
            ++coalesced_overloads_;
            return;
        }
        Notify(Client::DeviceNotifyType::Overload, Type());
        system_->trace("Camera[{0}] :: Received ReduceComplexity", Name());
        break;
    }
    case ControlMessageCode::SetFrameRate:
    {
        const uint32_t fps = ControlValue(message);
        // Counted and dropped before frame_rate_ is touched, so the last usable rate stays in
        // force.
        if (fps == 0)
        {
            ++zero_rate_;
            return;
        }
        // Overwrites the owner's own setting and so carries over to later starts, until either
        // side sets another rate.
        frame_rate_ = fps;
        if (camera_)
            camera_->SetFrameRate(fps);
        system_->trace("Camera[{0}] :: Received SetFrameRate", Name());
        break;
    }
    case ControlMessageCode::RemoteControl:
    {
        // Remote input needs the owner's permission, a shared screen and a live source; if one is
        // missing the message is only counted. The cast below depends on this test.
        if (!rc_actions_.load() || !screen_.load() || !camera_)
        {
            ++refused_input_;
            return;
        }
        auto& screen = static_cast<Camera::ScreenCapturer&>(*camera_);
        const uint16_t action = ControlAction(message);
        // Key up and key down go to the keyboard; every other action value is treated as mouse
        // input.
        if (action == Transport::RTCPPacket::KeyUp || action == Transport::RTCPPacket::KeyDown)
            screen.MakeKeyboardAction(message.record_.data_);
        else
            screen.MakeMouseAction(message.record_.data_);
        ++remote_input_;
        break;
    }
    default:
        // Other codes, packet loss among them, are ignored here without being counted.
        break;
    }
}

} // namespace CaptureSession
