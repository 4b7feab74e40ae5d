// The record switch: the main menu's item that turns local recording of conferences on and
// off, the check whether the current conference lets this user record, and the start of the
// recorder with a new file. The switch lives in the settings, so a conference that connects
// while it is on starts recording by itself (OnConferenceConnected); the conference's streams
// are hooked up to the recorder by the JoinedConference, whose end (the leave) stops it.

#include "client/MainFrame.h"
#include "client/RecordName.h"

#include "app/config.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{

// The conference's option that keeps recording to its presenters and moderators.
constexpr std::uint32_t kDenyRecordChange = 0x200;
constexpr std::int32_t kRecordMenuItem = 2;

} // namespace

void MainFrame::ActionTurnRecord()
{
    const bool was_on = lyr::config::get_int("Record", "Enabled", 0) != 0;
    lyr::config::set_int("Record", "Enabled", was_on ? 0 : 1);
    UpdateRecordMenuItem();
    // Outside a conference (and before the one joined is entered, whose end would not stop a
    // recording started now) the setting alone decides what the next conference does.
    if (!conference_)
        return;
    if (was_on)
    {
        recorder_.Stop();
        return;
    }
    if (!IsRecordAllowed() || !StartRecording())
        return;
    conference_->RecordStreams();
}

bool MainFrame::IsRecordAllowed()
{
    const Proto::Conference conference = controller_.GetCurrentConference();
    if ((conference.grants & kDenyRecordChange) == 0 || member_list_.IsMePresenter() || member_list_.IsMeModerator())
        return true;
    lyr::config::set_int("Record", "Enabled", 0);
    UpdateRecordMenuItem();
    const std::string text = lyr::locale("message", "record_denied");
    error_log_->warn("MainFrame :: IsRecordAllowed, recording denied: {0}", text);
    ShowMessage("title_error", text);
    return false;
}

bool MainFrame::StartRecording()
{
    const std::string path = GetRecordName();
    // A file that cannot be made is the recorder's to log; the switch stays as the user set it.
    if (!recorder_.Start(path, lyr::config::get_int("Record", "MP3Mode", 0) != 0))
        return false;
    system_log_->info("MainFrame :: recording the conference into {0}", recorder_.FilePath());
    return true;
}

void MainFrame::UpdateRecordMenuItem()
{
    // The item is replaced whole, its text following [Record] Enabled.
    for (const lyr::menu_item& item : MenuItems())
        if (item.id == kRecordMenuItem)
            menu_->update_item(item);
}

} // namespace Client
