// The hand-over of controller events, device notifications and the updater's end to the UI
// thread, and their routing to one handler per event family.

#include "client/MainFrame.h"

#include <spdlog/spdlog.h>

namespace Client
{

void MainFrame::Wake()
{
    window_->emit_event(MyEvent::ControllerEvent, 0);
}

void MainFrame::QueueControllerEvent(const Controller::Event& event)
{
    // Without an X window the wake-up goes nowhere; the event waits for the next drain.
    events_.Push(event);
    Wake();
}

void MainFrame::ReceiveDeviceNotify(std::string_view name, DeviceNotifyType type, Proto::DeviceType device_type,
                                    std::uint32_t device_id, std::int32_t value, std::string_view message,
                                    std::uint64_t join)
{
    if (!window_open_)
        return; // no main window yet (or any more): the notification is dropped
    Controller::Event event = MakeDeviceEvent(name, type, device_type, device_id, value, message);
    event.join = join;
    events_.Push(event);
    Wake();
}

void MainFrame::UpdateCompleted()
{
    if (!window_open_)
        return;
    events_.Push(Controller::Event(Controller::Event::UpdateCompleted));
    Wake();
}

bool MainFrame::GetEventFromQueue(Controller::Event& event)
{
    return events_.Pop(event);
}

bool MainFrame::OfAnotherJoin(const Controller::Event& event) const
{
    if (event.join == 0)
        return false;
    if (event.type == Controller::Event::ConferenceConnected)
        return event.join <= left_join_;
    return !conference_ || conference_->Join() != event.join;
}

void MainFrame::ProcessControllerEvent()
{
    events_.Drain([this](const Controller::Event& event) {
        // What the server or a session said for a conference the user has left (or a join
        // left before it was entered) acts on nothing: the one place such events end.
        if (OfAnotherJoin(event))
        {
            system_log_->info("MainFrame :: event {0} of join {1} dropped, the running join is {2}",
                              static_cast<int>(event.type), event.join, conference_ ? conference_->Join() : 0);
            return;
        }
        NoteJoinOutcome(event);
        switch (RouteOf(event.type))
        {
        case EventFamily::Session: ProcessSessionEvent(event); break;
        case EventFamily::Conference: ProcessConferenceEvent(event); break;
        case EventFamily::Call: ProcessCallEvent(event); break;
        case EventFamily::None: break;
        }
    });
}

// The conference family is handled in MainFrameConferenceEvents.cpp, the session family in
// MainFrameSession.cpp, the call family in MainFrameCalls.cpp; each event reaches its
// family's handler here, in the order it was raised.

} // namespace Client
