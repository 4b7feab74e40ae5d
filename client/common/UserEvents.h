#pragma once

// Every user-event id posted anywhere in the main window's tree. Windows embedded in the main
// window share its event stream, so two senders choosing the same first word would each take
// the other's events; new ids are chosen here and nowhere else.

#include "toolkit/input.h"
#include "toolkit/scroll.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Client
{

// The main window's own events (handled by MainFrame::ReceiveEvents).
enum MyEvent : std::int32_t
{
    ShowBusy = 4000,
    SetBusyProgress = 4001,
    HideBusy = 4002,
    SetMainProgress = 4010,
    Normalize = 4050,
    CredentialsReady = 4100,
    NewCredentials = 4101,
    SpeedTestCompleted = 4200,
    ConnectivityTestCompleted = 4201,
    RingerEnd = 4202,
    CameraAdded = 4301,
    CameraRemoved = 4302,
    MicrophoneAdded = 4303,
    MicrophoneRemoved = 4304,
    LoudspeakerAdded = 4305,
    LoudspeakerRemoved = 4306,
    ControllerEvent = 10000,

    // Handed over without an id of their own in the design; ours, clear of every other id.
    ActivateMessage = 4060,    // a second start's request, from the single-instance watcher
    MessagesNotice = 4070,     // the store's message change, for the unread count and its sound
    TimerBarTick = 4080,       // the timer bar's 1 s tick
    ReconnectDue = 4090,       // the wait before a reconnection is over
    UpdateRefused = 4091,      // the self-update ended without installing
    LinkSilent = 4092,         // the conference watchdog found the signalling link silent
    AutoRegistration = 4093,   // the automatic registration's worker has finished
    StartServices = 4094,      // the window's first picture is drawn: the store, devices and sign-in follow
    SsoStepDone = 4095,        // a single sign-on step's thread has its result
    JoinRequested = 4188,      // a conference named from another thread (the command line) waits to be joined
    CallTimeOut = 4340,        // a call's, a question's or a scheduled start's time is over (value: which)
};

namespace UserEventId
{
// Companions and panels of the main window.
inline constexpr std::int32_t ToolbarHide = 5000;          // the full-screen toolbar's idle hide
inline constexpr std::int32_t BusyBoxTick = 369876;        // the busy box's animation frame
inline constexpr std::int32_t MiniWindowBlink = 4051;      // the mini window's icon blink
inline constexpr std::int32_t ContactListUpdate = 4400;    // the contact list's store change
inline constexpr std::int32_t PickerResults = 4444;        // the contact picker's search results
inline constexpr std::int32_t ConferenceReply = 4500;      // the conference dialog's save reply
inline constexpr std::int32_t MemberListUpdate = 4600;     // the member list's changes
inline constexpr std::int32_t ChatAddedLocally = 11000;    // chat: messages added locally
inline constexpr std::int32_t ChatFromServer = 11001;      // chat: messages stored or changed from the server
inline constexpr std::int32_t ChatSendReceipts = 11002;    // chat: send read receipts
inline constexpr std::int32_t SettingsRingEnd = 5202;      // the settings window's test ring ended
inline constexpr std::int32_t SettingsCameraNotice = 5203; // the settings window's camera notification
inline constexpr std::int32_t RegistrationDone = 5204;     // the new-account form's worker has finished
inline constexpr std::int32_t SettingsPreviewRepainted = 5205; // the settings window's preview has been drawn
inline constexpr std::int32_t GridRepainted = 4700;        // the renderer grid's repaint has been drawn
inline constexpr std::int32_t ViewerRepainted = 4701;      // a screen-share viewer's repaint has been drawn

// The toolkit's own ticks, listed so that nothing here takes them.
inline constexpr std::int32_t ToolkitScrollTick = lyr::scroll::tick_event;
inline constexpr std::int32_t ToolkitCaretTick = lyr::input::cursor_tick;
inline constexpr std::int32_t ToolkitAutoScrollTick = lyr::input::auto_scroll_tick;
inline constexpr std::int32_t ToolkitPasteTick = lyr::input::paste_tick;
} // namespace UserEventId

namespace detail
{
inline constexpr std::int32_t all_user_event_ids[] = {
    ShowBusy, SetBusyProgress, HideBusy, SetMainProgress, Normalize, CredentialsReady, NewCredentials,
    SpeedTestCompleted, ConnectivityTestCompleted, RingerEnd, CameraAdded, CameraRemoved, MicrophoneAdded,
    MicrophoneRemoved, LoudspeakerAdded, LoudspeakerRemoved, ControllerEvent, ActivateMessage, MessagesNotice,
    CallTimeOut, TimerBarTick, ReconnectDue, UpdateRefused, LinkSilent, StartServices, JoinRequested, UserEventId::ToolbarHide, UserEventId::BusyBoxTick, UserEventId::MiniWindowBlink,
    UserEventId::ContactListUpdate, UserEventId::PickerResults, UserEventId::ConferenceReply,
    UserEventId::MemberListUpdate, UserEventId::ChatAddedLocally, UserEventId::ChatFromServer,
    UserEventId::ChatSendReceipts, UserEventId::SettingsRingEnd, UserEventId::SettingsCameraNotice,
    UserEventId::RegistrationDone, UserEventId::SettingsPreviewRepainted, AutoRegistration, SsoStepDone,
    UserEventId::GridRepainted, UserEventId::ViewerRepainted,
    UserEventId::ToolkitScrollTick, UserEventId::ToolkitCaretTick, UserEventId::ToolkitAutoScrollTick,
    UserEventId::ToolkitPasteTick,
};
consteval bool user_event_ids_distinct()
{
    for (std::size_t i = 0; i < std::size(all_user_event_ids); ++i)
        for (std::size_t j = i + 1; j < std::size(all_user_event_ids); ++j)
            if (all_user_event_ids[i] == all_user_event_ids[j])
                return false;
    return true;
}
static_assert(user_event_ids_distinct(), "two user events share an id: choose another one above");
} // namespace detail

} // namespace Client
