/*
 * Sorts controller events into handler families, turns device notifications into such events and
 * holds events in a locked first-in, first-out queue between threads. MakeDeviceEvent takes its
 * kind from EventTypeOf, and RouteOf maps a kind to its family. Push and Pop each take mutex_ for
 * their own deque work, while Drain repeats Pop and calls its handler in between.
 */
#include "client/ControllerEventQueue.h"

namespace Client
{

EventFamily RouteOf(std::uint32_t kind)
{
    using T = Controller::Event::Type;
    // Kinds from 70 up end here, so nothing below has to allow for them.
    if (kind > kLastEventKind)
        return EventFamily::None;
    // Single kinds are settled before the ranges, so one named here keeps its family even where a
    // range spans it.
    switch (kind)
    {
    case T::Undefined:
    case T::CpuNormal:
    case T::DeviceNotice:
    case 30:
        return EventFamily::None;
    case T::AuthNeeded:
    case T::SSONegotiate:
    case T::LogonSuccess:
    case T::ServerFull:
    case T::InternalServerError:
    case T::Banned:
    case 66:
    case 67:
        return EventFamily::Session;
    case T::DeviceNoMemory:
    case T::CpuOverload:
    case T::RendererTooSlow:
    case T::CaptureResolutionChanged:
    case T::ConferenceNotExists:
    case T::ConferenceDenied:
    case T::ConferenceConnected:
    case 68:
    case 69:
        return EventFamily::Conference;
    default:
        break;
    }
    if (kind >= T::Disconnected && kind <= T::GrantsUpdated)
        return EventFamily::Session;
    if ((kind >= T::CameraParams && kind <= T::ConferenceLeft) ||
        (kind >= T::RemoteDeviceConnected && kind <= T::DeviceEnded))
        return EventFamily::Conference;
    // Ends at 65 because 66 to 69 were given to Session and Conference above.
    if (kind >= T::CallRequest && kind <= 65)
        return EventFamily::Call;
    return EventFamily::None;
}

Controller::Event::Type EventTypeOf(DeviceNotifyType type)
{
    using T = Controller::Event::Type;
    switch (type)
    {
    case DeviceNotifyType::LoudspeakerError: return T::SoundCardError;
    case DeviceNotifyType::CameraError: return T::CameraError;
    case DeviceNotifyType::MicrophoneError: return T::MicrophoneError;
    case DeviceNotifyType::DeviceEnded: return T::DeviceEnded;
    case DeviceNotifyType::OutOfMemory: return T::DeviceNoMemory;
    case DeviceNotifyType::Overload: return T::CpuOverload;
    case DeviceNotifyType::RendererTooSlow: return T::RendererTooSlow;
    case DeviceNotifyType::BackToNormal: return T::CpuNormal;
    case DeviceNotifyType::Reserved: return T::DeviceNotice;
    case DeviceNotifyType::ResolutionChanged: return T::CaptureResolutionChanged;
    case DeviceNotifyType::VoiceDetected: return T::MicrophoneActive;
    case DeviceNotifyType::SilenceDetected: return T::MicrophoneSilent;
    default: return T::Undefined;
    }
}

Controller::Event MakeDeviceEvent(std::string_view name, DeviceNotifyType type, Proto::DeviceType device_type,
                                  std::uint32_t device_id, std::int32_t value, std::string_view message)
{
    // A type without a kind yields Undefined, which RouteOf sends to None. The views are copied
    // into strings, so the event does not depend on the caller's buffers.
    Controller::Event event(EventTypeOf(type));
    event.device.name = std::string(name);
    event.device.device_id = device_id;
    event.device.device_type = device_type;
    event.value = static_cast<std::int64_t>(value);
    event.text = std::string(message);
    return event;
}

void ControllerEventQueue::Push(const Controller::Event& event)
{
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

bool ControllerEventQueue::Pop(Controller::Event& event)
{
    std::lock_guard lock(mutex_);
    // front() on an empty deque is undefined, so this check comes first; the caller's event is
    // then left as it was.
    if (events_.empty())
        return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

void ControllerEventQueue::Drain(const std::function<void(const Controller::Event&)>& handler)
{
    // A placeholder: each successful Pop overwrites it before the handler sees it.
    Controller::Event event(Controller::Event::Undefined);
    while (Pop(event))
        handler(event);
}

std::size_t ControllerEventQueue::Size() const
{
    // The result is a snapshot, since another thread may push as soon as the lock is released.
    std::lock_guard lock(mutex_);
    return events_.size();
}

} // namespace Client
