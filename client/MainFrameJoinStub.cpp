// Joining a conference, as far as an accepted call and an invitation need it: the join
// request and the invitation question. The full join (devices, sessions, the busy box of a
// scheduled start) replaces this file.
//
// UI thread only.

#include "client/MainFrame.h"

#include "app/config.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

void MainFrame::ConnectToConference(std::string_view tag, bool connect_members)
{
    if (tag.empty() || controller_.GetState() != Controller::State::Ready)
        return;
    const bool has_camera = IsCameraEnabled() && cameras_.size() > 1 &&
                            lyr::config::get_int("User", "MaxOutputBitrate", 2048) > 255;
    const bool has_microphone = IsMicrophoneEnabled() && !microphones_.empty();
    Proto::Conference conference(tag);
    conference.connect_members = connect_members;
    system_log_->info("MainFrame :: ConnectToConference {0}", tag);
    controller_.ConnectToConference(conference, has_camera, has_microphone, demonstration_session_ != nullptr);
}

void MainFrame::ScheduleConnect(std::string_view tag, std::string_view name, bool ask)
{
    invitation_tag_ = std::string(tag);
    invitation_name_ = std::string(name);
    if (lyr::config::get_int("User", "AutoConnectToConf", 1) == 0 || ask)
    {
        ringer_.Ring(Ringer::ScheduleAsk);
        question_dialog_.Run(lyr::locale("common", "starting_conference") + "\n" + std::string(name) + "\n" +
                             lyr::locale("common", "connect_to_starting_conference"));
        return;
    }
    ringer_.Ring(Ringer::ScheduleJoin);
    ShowBusy(lyr::locale("common", "starting_conference") + "\n" + std::string(name));
    contact_list_.SelectConference(tag, name);
}

} // namespace Client
