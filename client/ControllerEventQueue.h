#pragma once

// The hand-over of controller events to the UI thread: producers on any thread append a
// copy; the UI thread takes them out oldest first and handles each with the queue's mutex
// released. The controller raises events while holding the member list's lock, and a handler
// asks the member list: a handler run under this mutex would take the two locks in the
// opposite order and could deadlock.
//
//   I/O, capture, playback, receive, updater threads --Push--> deque --Drain--> handler (UI)

#include "controller/Event.h"
#include "devices/Device.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace Client
{

// Which handler family an event kind goes to.
enum class EventFamily
{
    None,       // nothing to do (0, 8, 9, 30, and every kind past the table)
    Session,    // session, sign-in, server, update and account events
    Conference, // own and remote media, device failures, conference entry and exit
    Call,       // calls, invitations, scheduled starts, members, moderator actions
};

// The highest event kind the dispatcher knows; later kinds are skipped.
inline constexpr std::uint32_t kLastEventKind = 69;

EventFamily RouteOf(std::uint32_t kind);

// The event kind of a device notification; 0 for values without one.
Controller::Event::Type EventTypeOf(DeviceNotifyType type);

// A fresh event carrying a device notification.
Controller::Event MakeDeviceEvent(std::string_view name, DeviceNotifyType type, Proto::DeviceType device_type,
                                  std::uint32_t device_id, std::int32_t value, std::string_view message);

// Push from any thread; Pop and Drain on the UI thread.
class ControllerEventQueue
{
public:
    void Push(const Controller::Event& event);
    // Moves the oldest event into `event`; false when there is none.
    bool Pop(Controller::Event& event);
    // Pops and handles events until the queue is empty, including those a handler adds.
    // The mutex is held only while an event is taken out.
    void Drain(const std::function<void(const Controller::Event&)>& handler);
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::deque<Controller::Event> events_; // guarded by mutex_
};

} // namespace Client
