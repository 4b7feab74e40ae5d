// Remote control of a shared screen, on the UI thread. The viewer's side: the sharer's grant
// or refusal reaches the viewers of that member's screen. The sharer's side: a member's
// request is asked about, the grant is kept with the member it was given to, and it ends when
// that member leaves, asks again and is refused, ends it, or the share stops; a grant never
// outlives its grantee in the conference.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

void MainFrame::OnRemoteControlEvent(const Controller::Event& event)
{
    using E = Controller::Event;
    switch (event.type)
    {
    case E::MemberJoined:
        if (event.device.show_avatar)
            ShowAvatar(event.value, event.text);
        member_list_.Update();
        break;
    case E::MemberLeft:
        if (event.value == remote_control_grantee_)
            EndRemoteControlGrant("the member left");
        HideAvatar(event.value);
        member_list_.Update();
        break;
    case E::RemoteControlGranted:
        renderers_box_.EnableRC(event.value, true);
        system_log_->info("Remote control of {0}'s screen granted", event.value);
        break;
    case E::RemoteControlOn: ActionTurnRemoteControl(false, event.value, event.text, true); break;
    case E::RemoteControlOff: ActionTurnRemoteControl(false, event.value, event.text, false); break;
    default: break;
    }
}

void MainFrame::EndRemoteControlGrant(std::string_view why)
{
    if (remote_control_grantee_ == -1)
        return;
    system_log_->info("Remote control by {0} ended: {1}", remote_control_grantee_, why);
    remote_control_grantee_ = -1;
    if (ScreenSession())
        ScreenSession()->SetRCActions(false);
}

void MainFrame::ActionTurnRemoteControl(bool, std::int64_t actorId, std::string_view actorName, bool enable)
{
    if (!ScreenSession())
    {
        error_log_->critical("MainFrame::ActionTurnRemoteControl() -> no screen capture enabled");
        return;
    }
    if (question_pending_)
    {
        controller_.SendMemberActionResult(actorId, Proto::MEMBER_ACTION::Result::Busy);
        return;
    }
    if (ScreenSession()->IsRCActionsEnabled())
    {
        if (enable)
        {
            controller_.SendMemberActionResult(actorId, Proto::MEMBER_ACTION::Result::Rejected);
            // The grantee asking again has lost its own state: refused, it holds nothing.
            if (actorId == remote_control_grantee_)
                EndRemoteControlGrant("asked again and was refused");
        }
        else if (actorId == remote_control_grantee_)
            EndRemoteControlGrant("ended by the member");
        else
            error_log_->warn("MainFrame :: remote control end from {0} ({1}) ignored: control is with {2}", actorName,
                             actorId, remote_control_grantee_);
        return;
    }
    if (!enable)
        return;
    system_log_->info("Remote control asked for by {0} ({1})", actorName, actorId);
    question_pending_ = true;
    message_box_->show(
        std::string(actorName) + " " + lyr::locale("message", "allow_enable_remote_control"),
        lyr::locale("message", "title_confirmation"), lyr::message_icon::alert, lyr::message_button::yes_no,
        [link = link_, actorId](lyr::message_result result) {
            link->With([&](MainFrame& frame) {
                frame.question_pending_ = false;
                // Asked about a member and a share: both must still be there to be granted.
                const bool present = !frame.member_list_.GetMemberName(actorId).empty();
                if (result != lyr::message_result::yes || !present || !frame.ScreenSession())
                {
                    if (result == lyr::message_result::yes)
                        frame.system_log_->info("Remote control for {0} not granted: {1}", actorId,
                                                present ? "the share stopped" : "the member left");
                    frame.controller_.SendMemberActionResult(actorId, Proto::MEMBER_ACTION::Result::Rejected);
                    return;
                }
                frame.controller_.SendMemberActionResult(actorId, Proto::MEMBER_ACTION::Result::Granted);
                frame.remote_control_grantee_ = actorId;
                frame.ScreenSession()->SetRCActions(true);
                frame.system_log_->info("Remote control granted to {0}", actorId);
            });
        });
}

void MainFrame::LogRemoteInput(const CaptureSession::CaptureVideoSession& session)
{
    const auto counters = session.GetControlCounters();
    system_log_->info("Demonstration remote input: {0} taken, {1} refused", counters.remote_input,
                      counters.refused_input);
}

} // namespace Client
