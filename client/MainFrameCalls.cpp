// Calls between users: placing one (the ring, call_request, the dialing dialog), cancelling
// it, answering an incoming one through the question box, and the events between users that
// the session controller raises: incoming calls and cancels, answers to our calls, the
// temporary conference of an accepted call, invitations and scheduled starts, the outcome of
// our requests to other members, a member asking for the floor, a moderator's requests to this
// user and the server ending the conference or removing the user from it.
//
//   caller                                   callee
//   Call: ring 1, call_request 1, dialing
//                                            42: ring 0 + question (or busy 5 at once)
//                                            QuestionCall: call_response 3 / 4 / 6
//   43 accepted: create_temp_conference
//   47: invite the partner, join
//                                            48 from the accepted partner: join at once
//
// The question box carries its subject (the caller, or the conference of an invitation or a
// scheduled start), and its answer goes to that subject. One question at a time: an invitation
// or a scheduled start that comes while a call is asked about, or whose rings end then, waits
// and is taken up when the box closes; a join that ends without the conference (refused, the
// link lost) frees the way for the next invitation.
//
// Our call, each question and a scheduled start's rings end by time, each on a time-out of its
// own (CallTimeouts) that runs its ring's time from the ring's request: whatever sound replaces
// the ring meanwhile (a conference's join or leave tone), the call is cancelled, the question
// counts as unanswered, the start is joined when that time is over. The ring's own end only
// silences it.
//
// UI thread only.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "client/common/ConferenceTitle.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{

using CallType = Proto::CALL_REQUEST::Type;
using AnswerType = Proto::CALL_RESPONSE::Type;

bool ReadyOrConferencing(Controller::State state)
{
    return state == Controller::State::Ready || state == Controller::State::Conferencing;
}

} // namespace

void MainFrame::ShowNotice(std::string_view title_key, std::string_view text, lyr::message_icon icon)
{
    message_box_->show(text, lyr::locale("message", title_key), icon, lyr::message_button::ok, nullptr);
}

void MainFrame::ActionCall()
{
    const Controller::State state = controller_.GetState();
    if (state == Controller::State::Conferencing && list_panel_.GetPanelMode() == 1)
    {
        member_list_.Add(); // invite contacts into the running conference
        return;
    }
    if (!ReadyOrConferencing(state))
    {
        ShowMessage("title_error", lyr::locale("message", "not_connection_for_calling"));
        return;
    }
    const ContactList::Selection selection = contact_list_.GetSelection();
    switch (selection.kind)
    {
    case 1: Call(selection.text); break;
    case 2: ConferenceConnect(selection.text); break;
    default: ShowMessage("title_error", lyr::locale("message", "need_select_user_or_conference")); break;
    }
}

void MainFrame::ContactCall(std::string_view name)
{
    Call(name);
}

void MainFrame::Call(std::string_view name)
{
    if (!ReadyOrConferencing(controller_.GetState()))
        return;
    system_log_->info("MainFrame :: Call {0}", name);
    RingAndTime(Ringer::CallOut, CallTimeouts::OutgoingCall);
    callee_ = Controller::Callee(name, &storage_);
    Controller::CallValues call;
    call.call_type = CallType::Invocation;
    call.name = callee_.Name();
    controller_.CallRequest(call);
    dialing_dialog_.Run(name);
}

void MainFrame::CancelCall()
{
    system_log_->info("MainFrame :: Cancel call {0}", callee_.Name());
    Controller::CallValues call;
    call.call_type = CallType::Cancel;
    call.name = callee_.Name();
    controller_.CallRequest(call);
    RestoreAfterCall();
}

void MainFrame::ResetCallState()
{
    callee_ = {};
    // Someone's call to us that is asked about goes on when ours ends: the user's answer to it
    // still goes to its caller.
    if (!IncomingCallAsked())
        EndIncomingCall();
    invitation_tag_.clear();
    conference_time_limit_ = 0;
}

bool MainFrame::IncomingCallAsked()
{
    if (!question_dialog_.IsInQuestion())
        return false;
    const QuestionSubject& subject = question_dialog_.Subject();
    return subject.kind == QuestionSubject::Kind::Call && partner_id_ != -1 && subject.id == partner_id_ &&
           subject.connection_id == partner_connection_id_;
}

void MainFrame::EndIncomingCall()
{
    partner_id_ = -1;
    partner_connection_id_ = -1;
    partner_name_.clear();
    call_accepted_ = false;
}

void MainFrame::RestoreAfterCall()
{
    call_timeouts_.Cancel(CallTimeouts::OutgoingCall);
    // What rings while someone's call to us is asked about is that call's ring.
    if (ringer_.Started() && !IncomingCallAsked())
        ringer_.Stop();
    ResetCallState();
    dialing_dialog_.End();
}

void MainFrame::QuestionCall(bool yes, const QuestionSubject& subject)
{
    using Kind = QuestionSubject::Kind;
    if (subject.kind == Kind::Invitation)
    {
        call_timeouts_.Cancel(CallTimeouts::Invitation);
        if (ringer_.Started())
            ringer_.Stop();
        if (yes)
        {
            ConnectToConference(subject.tag, false);
            contact_list_.SelectConference(subject.tag, subject.name);
        }
        if (invitation_tag_ == subject.tag)
            invitation_tag_.clear();
        AskWaitingInvitation();
        return;
    }
    if (subject.kind != Kind::Call)
    {
        AskWaitingInvitation();
        return;
    }

    call_timeouts_.Cancel(CallTimeouts::IncomingCall);
    // After a time-out its handling has stopped the call's ring already.
    if (!question_dialog_.noAnswer && ringer_.Started())
        ringer_.Stop();
    // The call still stands while its caller is the partner; a cancel has forgotten it.
    const bool standing = partner_id_ != -1 && partner_id_ == subject.id &&
                          partner_connection_id_ != -1 && partner_connection_id_ == subject.connection_id;
    bool accepted = false;
    if (standing)
    {
        Controller::CallValues call;
        call.answer_type = question_dialog_.noAnswer ? AnswerType::NoAnswer
                           : yes                     ? AnswerType::Accepted
                                                     : AnswerType::Rejected;
        call.id = partner_id_;
        call.connection_id = static_cast<std::uint32_t>(partner_connection_id_);
        call.name = partner_name_;
        controller_.CallResponse(call);
        if (call.answer_type == AnswerType::Accepted)
        {
            accepted = true;
            call_accepted_ = true;
            contact_list_.SelectUser(partner_id_, partner_name_);
        }
    }
    if (accepted && !waiting_invitation_tag_.empty() && !waiting_invitation_asks_)
    {
        // The user went with the call: its conference follows, not a scheduled start that
        // waited meanwhile and would join by itself.
        system_log_->info("MainFrame :: scheduled start of {0} dropped: the call was taken", waiting_invitation_tag_);
        waiting_invitation_tag_.clear();
        waiting_invitation_name_.clear();
    }
    AskWaitingInvitation();
}

void MainFrame::AskWaitingInvitation()
{
    if (waiting_invitation_tag_.empty() || question_dialog_.IsInQuestion())
        return;
    const std::string tag = std::move(waiting_invitation_tag_);
    const std::string name = std::move(waiting_invitation_name_);
    const bool ask = waiting_invitation_asks_;
    waiting_invitation_tag_.clear();
    waiting_invitation_name_.clear();
    if (controller_.GetState() == Controller::State::Conferencing || !invitation_tag_.empty())
        return; // joined something meanwhile: the invitation is out of date
    if (!ask)
        conference_time_limit_ = waiting_time_limit_;
    ScheduleConnect(tag, name, ask);
}

void MainFrame::ScheduleConnect(std::string_view tag, std::string_view name, bool ask)
{
    invitation_tag_ = std::string(tag);
    invitation_name_ = std::string(name);
    if (lyr::config::get_int("User", "AutoConnectToConf", 1) == 0 || ask)
    {
        // The answer comes to QuestionCall with this conference as its subject; a question
        // still open when its rings' time is over counts as no.
        RingAndTime(Ringer::ScheduleAsk, CallTimeouts::Invitation);
        QuestionSubject subject;
        subject.kind = QuestionSubject::Kind::Invitation;
        subject.tag = std::string(tag);
        subject.name = std::string(name);
        question_dialog_.Run(lyr::locale("common", "starting_conference") + "\n" + ConferenceTitle(name) + "\n" +
                                 lyr::locale("common", "connect_to_starting_conference"),
                             std::move(subject));
        return;
    }
    // Joined when the two rings' time is over (OnScheduleJoinDue): kept apart from the sound,
    // which another ring may replace meanwhile.
    RingAndTime(Ringer::ScheduleJoin, CallTimeouts::ScheduledJoin);
    ShowBusy(lyr::locale("common", "starting_conference") + "\n" + ConferenceTitle(name));
    contact_list_.SelectConference(tag, name);
    schedule_join_tag_ = std::string(tag);
}

void MainFrame::RingAndTime(Ringer::RingType ring, CallTimeouts::Kind kind)
{
    timed_rings_[kind] = ringer_.Ring(ring);
    call_timeouts_.Arm(kind, Ringer::TimeOf(ring));
}

void MainFrame::OnCallTimeOut(int value)
{
    if (value < 0 || value >= CallTimeouts::kKinds)
        return;
    const auto kind = static_cast<CallTimeouts::Kind>(value);
    // A report that crossed the end of what it timed (answered, cancelled, rung anew).
    if (!call_timeouts_.Take(kind))
        return;
    // The ring it was armed with, when it still plays; a sound that replaced it plays on.
    if (ringer_.Playing(timed_rings_[kind]))
        ringer_.Stop();
    timed_rings_[kind] = 0;
    const QuestionSubject::Kind asked =
        question_dialog_.IsInQuestion() ? question_dialog_.Subject().kind : QuestionSubject::Kind::None;
    switch (kind)
    {
    case CallTimeouts::OutgoingCall:
        if (!callee_.Empty())
        {
            system_log_->info("MainFrame :: the call to {0} was not answered in time", callee_.Name());
            CancelCall();
        }
        break;
    case CallTimeouts::IncomingCall:
        if (asked != QuestionSubject::Kind::Call)
            break;
        if (lyr::config::get_int("User", "CallAutoAnswer", 0) == 0)
        {
            question_dialog_.noAnswer = true;
            question_dialog_.End(false);
        }
        else
            question_dialog_.End(true);
        break;
    case CallTimeouts::Invitation:
        // Unanswered counts as no (QuestionCall forgets the invitation).
        if (asked == QuestionSubject::Kind::Invitation)
            question_dialog_.End(false);
        break;
    case CallTimeouts::ScheduledJoin: OnScheduleJoinDue(); break;
    }
}

void MainFrame::OnScheduleJoinDue()
{
    if (schedule_join_tag_.empty())
        return; // ended meanwhile (the link dropped): nothing to join
    const std::string tag = std::move(schedule_join_tag_);
    schedule_join_tag_.clear();
    HideBusy();
    if (invitation_tag_ != tag)
        return;
    if (question_dialog_.IsInQuestion() && question_dialog_.Subject().kind == QuestionSubject::Kind::Call)
    {
        // Joining now would take the user into a conference while the caller waits for an
        // answer: the start waits for the question, as one that comes while it is open does.
        system_log_->info("MainFrame :: scheduled start of {0} waits for the call's question", tag);
        waiting_invitation_tag_ = tag;
        waiting_invitation_name_ = invitation_name_;
        waiting_invitation_asks_ = false;
        waiting_time_limit_ = conference_time_limit_;
        invitation_tag_.clear();
        return;
    }
    if (controller_.GetState() != Controller::State::Ready)
    {
        // No session to join with: the start is over, the next one may come.
        system_log_->info("MainFrame :: scheduled start of {0} not joined: no session", tag);
        invitation_tag_.clear();
        return;
    }
    ConnectToConference(tag, false);
}

void MainFrame::NoteJoinOutcome(const Controller::Event& event)
{
    using E = Controller::Event;
    switch (event.type)
    {
    case E::ConferenceNotExists:
    case E::ConferenceDenied:
    case E::Disconnected:
        if (!invitation_tag_.empty())
            system_log_->info("MainFrame :: join of {0} ended without the conference", invitation_tag_);
        invitation_tag_.clear();
        if (event.type == E::Disconnected && !schedule_join_tag_.empty())
        {
            // The rings were under way: nothing is joined, the busy box goes.
            schedule_join_tag_.clear();
            call_timeouts_.Cancel(CallTimeouts::ScheduledJoin);
            HideBusy();
        }
        break;
    default: break;
    }
}

void MainFrame::OnRingerEnd(int ring_id)
{
    // An end posted just before its ring was stopped or replaced (answered, cancelled, another
    // ring) belongs to nothing any more. What a call's ring times is its time-out's to end
    // (OnCallTimeOut): its own end only silences it.
    if (!ringer_.Playing(static_cast<std::uint32_t>(ring_id)))
    {
        system_log_->debug("MainFrame :: end of ring {0} ignored: no longer playing", ring_id);
        return;
    }
    ringer_.Stop();
}

void MainFrame::ProcessCallEvent(const Controller::Event& event)
{
    using E = Controller::Event;
    system_log_->debug("MainFrame::ProcessControllerEvent :: call event {0}", static_cast<int>(event.type));
    switch (event.type)
    {
    case E::CallRequest: OnCallRequest(event); break;
    case E::CallResponse: OnCallResponse(event); break;
    case E::ResponderNotRegistered:
        error_log_->warn("Responder not registered");
        RestoreAfterCall();
        ShowMessage("title_notification", lyr::locale("message", "subscriber_not_exists"));
        break;
    case E::ResponderOffline:
        error_log_->warn("Responder not connected");
        RestoreAfterCall();
        ShowMessage("title_notification", lyr::locale("message", "subscriber_offline"));
        break;
    case E::AutoCallDenied:
        error_log_->warn("Auto call denied");
        RestoreAfterCall();
        ShowMessage("title_notification", lyr::locale("message", "auto_call_denied"));
        break;
    case E::TempConferenceCreated: OnTempConferenceCreated(event); break;
    case E::ConferenceInvitation: OnConferenceInvitation(event); break;
    case E::ScheduleConnect: OnScheduleConnectEvent(event); break;
    case E::ManagingDenied: ShowMessage("title_error", lyr::locale("message", "managing_conference_denied")); break;
    case E::ActionRejected:
        // A refused remote-control request leaves the viewer's control off.
        renderers_box_.EnableRC(event.value, false);
        ShowMessage("title_error", lyr::locale("common", "user") + " " + event.text + " " +
                                       lyr::locale("message", "action_rejected"));
        break;
    case E::ActionBusy:
        ShowMessage("title_error",
                    lyr::locale("common", "user") + " " + event.text + " " + lyr::locale("message", "action_busy"));
        break;
    case E::WantSpeak: OnWantSpeak(event); break;
    // A member without a camera shows as an avatar tile, a member who leaves takes it along
    // (the camera's tile went with its stream) and ends a remote-control grant it held.
    case E::MemberJoined:
    case E::MemberLeft:
    case E::RemoteControlGranted:
    case E::RemoteControlOn:
    case E::RemoteControlOff: OnRemoteControlEvent(event); break;
    case E::ConferenceEndedByServer:
    case E::RemovedFromConference:
        // A removal that comes late, after the user left on their own, has nothing to end:
        // leaving again would send the server a second farewell and ring the leave tone.
        if (controller_.GetState() != Controller::State::Conferencing)
        {
            system_log_->info("MainFrame :: Leave order {0} outside a conference ignored",
                              static_cast<int>(event.type));
            break;
        }
        system_log_->info("Do Disconnect from conference");
        DisconnectFromConference();
        break;
    // A moderator's requests: the capture operations ask the user or obey.
    case E::TurnCameraRequest: ActionTurnCamera(false, event.value, event.text); break;
    case E::TurnMicrophoneRequest: ActionTurnMicrophone(false, event.value, event.text); break;
    case E::TurnDemonstrationRequest: ActionTurnDemonstration(false, event.value, event.text); break;
    case E::HandRequest: ActionHand(false); break;
    case E::MuteMicrophone:
        if (IsMicrophoneEnabled())
        {
            StopMicrophone();
            lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
            // The muted microphone comes back when the conference ends.
            lyr::config::set_int("User", "SwitchMicOnEndConference", 1);
        }
        break;
    default: break;
    }
}

void MainFrame::OnCallRequest(const Controller::Event& event)
{
    const auto& call = event.call;
    system_log_->info("Call request from {0}, type {1}", call.name, Proto::CALL_REQUEST::str(call.call_type));
    if (call.call_type != CallType::Invocation)
    {
        // Only the caller may call its own call off: anyone else's cancel would silence a
        // call it has nothing to do with.
        if (partner_id_ == -1 || call.id != partner_id_ ||
            (partner_connection_id_ != -1 && call.connection_id != static_cast<std::uint32_t>(partner_connection_id_)))
        {
            error_log_->warn("MainFrame :: Cancel from {0} ({1}) ignored: not the partner of a call", call.name,
                             call.id);
            return;
        }
        // That call alone ends: a call of ours that rings meanwhile, or a scheduled start
        // under way, goes on.
        EndIncomingCall();
        ringer_.Stop();
        if (question_dialog_.Subject().kind == QuestionSubject::Kind::Call)
            question_dialog_.End(false);
        return;
    }

    if (controller_.GetState() != Controller::State::Conferencing && !question_dialog_.IsInQuestion())
    {
        RingAndTime(Ringer::CallIn, CallTimeouts::IncomingCall);
        QuestionSubject subject;
        subject.kind = QuestionSubject::Kind::Call;
        subject.id = call.id;
        subject.connection_id = static_cast<std::int32_t>(call.connection_id);
        subject.name = call.name;
        question_dialog_.Run(lyr::locale("message", "call_from") + " " + call.name + "\n" +
                                 lyr::locale("message", "call_accept"),
                             std::move(subject));
        partner_id_ = call.id;
        partner_connection_id_ = static_cast<std::int32_t>(call.connection_id);
        partner_name_ = call.name;
        call_accepted_ = false;
        return;
    }

    Controller::CallValues busy;
    busy.answer_type = AnswerType::Busy;
    busy.id = call.id;
    busy.connection_id = call.connection_id;
    busy.name = call.name;
    controller_.CallResponse(busy);
    ShowNotice("title_notification", call.name + " " + lyr::locale("message", "called_you"), lyr::message_icon::info);
}

void MainFrame::OnCallResponse(const Controller::Event& event)
{
    const auto& call = event.call;
    system_log_->info("Call response {0:d}", static_cast<int>(call.answer_type));
    if (!callee_.AnsweredBy(call.id, call.name))
    {
        // No answer to the call that rings: ours has ended already (our time-out or cancel
        // crossed the answer), or this is an earlier callee's late answer while we call someone
        // else. It starts and shows nothing, and touches no call or question under way. A
        // callee who accepted waits to be brought in: the cancel tells them the call is over.
        const std::string ours = callee_.Empty() ? std::string("came after our call ended")
                                                 : "is no answer to our call to " + callee_.Name();
        if (call.answer_type == AnswerType::Accepted)
        {
            system_log_->info("MainFrame :: acceptance from {0} {1}: cancelled", call.name, ours);
            Controller::CallValues cancel;
            cancel.call_type = CallType::Cancel;
            cancel.name = call.name;
            controller_.CallRequest(cancel);
        }
        else
            system_log_->info("MainFrame :: answer {0:d} from {1} {2}: ignored", static_cast<int>(call.answer_type),
                              call.name, ours);
        return;
    }
    switch (call.answer_type)
    {
    case AnswerType::Accepted:
        RestoreAfterCall();
        partner_id_ = call.id;
        partner_connection_id_ = static_cast<std::int32_t>(call.connection_id);
        partner_name_ = call.name;
        if (controller_.GetState() == Controller::State::Conferencing)
            controller_.SendConnectToConference(controller_.GetCurrentConference().tag, partner_id_,
                                                call.connection_id, 0);
        else
            controller_.CreateTempConference();
        conference_time_limit_ = static_cast<std::int64_t>(call.time_limit);
        break;
    case AnswerType::Rejected:
        RestoreAfterCall();
        ShowMessage("title_notification", lyr::locale("message", "subscriber_reject"));
        break;
    case AnswerType::Busy:
        RestoreAfterCall();
        ShowMessage("title_notification", lyr::locale("message", "subscriber_busy"));
        break;
    case AnswerType::NoAnswer:
        RestoreAfterCall();
        ShowMessage("title_notification", lyr::locale("message", "subscriber_missed"));
        break;
    default: break;
    }
}

void MainFrame::OnTempConferenceCreated(const Controller::Event& event)
{
    system_log_->info("Conference created");
    if (partner_id_ == -1)
        return;
    controller_.SendConnectToConference(event.conference.tag, partner_id_,
                                        static_cast<std::uint32_t>(partner_connection_id_), 0);
    ConnectToConference(event.conference.tag, false);
}

void MainFrame::OnConferenceInvitation(const Controller::Event& event)
{
    const std::string& tag = event.conference.tag;
    system_log_->info("Start connect to conference {0}", tag);
    if (controller_.GetState() == Controller::State::Conferencing || !invitation_tag_.empty())
        return;
    const std::uint32_t flags = event.conference.grants;
    if (flags != 0 && flags != 1)
        return;
    // Joining without a question starts the camera and the microphone: only the partner of
    // the call this user has just accepted may bring that about. Anyone else is asked about.
    const bool from_accepted_partner = call_accepted_ && partner_id_ != -1 && event.call.id == partner_id_;
    if (flags == 0 && from_accepted_partner)
    {
        ConnectToConference(tag, false);
        // The accepted call has become this conference. A call of ours that still rings goes
        // on: its acceptance brings its callee in here, its time-out cancels it.
        EndIncomingCall();
        conference_time_limit_ = 0;
        return;
    }
    if (flags == 0)
        system_log_->info("MainFrame :: Invitation to {0} from {1}, not the partner of an accepted call: asking", tag,
                          event.call.id);
    if (question_dialog_.IsInQuestion())
    {
        // The box asks about a call; the invitation is asked about once that is answered.
        waiting_invitation_tag_ = tag;
        waiting_invitation_name_ = event.conference.name;
        waiting_invitation_asks_ = true;
        return;
    }
    ScheduleConnect(tag, event.conference.name, true);
}

void MainFrame::OnScheduleConnectEvent(const Controller::Event& event)
{
    system_log_->info("Schedule Connect {0}", event.conference.tag);
    if (controller_.GetState() == Controller::State::Conferencing || !invitation_tag_.empty())
        return;
    if (question_dialog_.IsInQuestion())
    {
        // The box asks about a call: the start neither takes the box over nor its answer; it
        // is taken up once the question is answered.
        waiting_invitation_tag_ = event.conference.tag;
        waiting_invitation_name_ = event.conference.name;
        waiting_invitation_asks_ = false;
        waiting_time_limit_ = static_cast<std::int64_t>(event.conference.duration);
        return;
    }
    conference_time_limit_ = static_cast<std::int64_t>(event.conference.duration);
    ScheduleConnect(event.conference.tag, event.conference.name, false);
}

void MainFrame::OnWantSpeak(const Controller::Event& event)
{
    system_log_->info("WantSpeak from {0:d} received", event.value);
    const std::int64_t member = event.value;
    message_box_->show(lyr::locale("common", "member") + ": " + event.text + " " +
                           lyr::locale("message", "member_want_speak"),
                       lyr::locale("message", "title_notification"), lyr::message_icon::question,
                       lyr::message_button::yes_no, [link = link_, member](lyr::message_result result) {
                           if (result != lyr::message_result::yes)
                               return;
                           link->With([member](MainFrame& frame) {
                               frame.controller_.SendMemberAction({member}, Proto::MEMBER_ACTION::Action::TurnSpeaker,
                                                                  0);
                           });
                       });
}

} // namespace Client
