// The preferences section (nine on/off preferences and the language) and the record section
// (the recordings' folder and sound-only MP3 recording).

#include "client/settings/SettingsDialog.h"

#include "app/config.h"
#include "client/common/UserLocale.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <tuple>

namespace Client
{

namespace
{

// The home folder of the user running the program, from the password database.
std::string HomeFolder()
{
    // sysconf gives -1 when the system names no limit; the buffer then gets 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error for getpwuid_r: it returns 0 and leaves `found` null, so
    // both are tested. The strings of `entry` lie in `buffer`, and the returned std::string copies
    // the folder before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

} // namespace

// Each switch stands for one integer key, 1 on and 0 off, in the section's order.
void SettingsDialog::TurnPreferences()
{
    // The tuples hold references to the member pointers, so turning a control here turns the
    // dialog's own. The last number is the value taken when the key is missing: without a settings
    // file, auto-answer starts off and the other eight start on. UpdatePreferences names the same
    // sections and keys, and the two lists must agree.
    const std::array<std::tuple<std::shared_ptr<lyr::button>&, const char*, const char*, int>, 9> preferences = {{
        {showTimerSwitch_, "User", "ShowTimer", 1},
        {autoAnswerSwitch_, "User", "CallAutoAnswer", 0},
        {autoConnectSwitch_, "User", "AutoConnectToConf", 1},
        {showAvatarsSwitch_, "User", "OutputAvatar", 1},
        {requestTurnCamMicSwitch_, "User", "RequestTurnCamMic", 1},
        {autoStartSwitch_, "User", "AutoRunApp", 1},
        {hideToTraySwitch_, "MainFrame", "HideToTray", 1},
        {accentuateSpeakerSwitch_, "User", "AccentuateSpeakerRenderer", 1},
        {useDemonstrationWindowSwitch_, "User", "UseDemonstrationWindow", 1},
    }};
    // Any number but 0 counts as on; saving writes it back as 1.
    for (const auto& [control, section, key, fallback] : preferences)
        control->turn(lyr::config::get_int(section, key, fallback) != 0);
    // The same StoredLocale value is what UpdatePreferences later compares the selection with, so
    // an untouched language is not written.
    languageSelect_->select_item_id(static_cast<int>(StoredLocale()));
    // This switch is shown in the record section but takes its stored state here, so it must be
    // turned before UpdateRecord saves it.
    onlyMP3Switch_->turn(lyr::config::get_int("Record", "MP3Mode", 0) != 0);
}

// Puts the section's controls on the window at fixed places and focuses the first switch. The
// switches' states are not read here; they come from TurnPreferences.
void SettingsDialog::ShowPreferences()
{
    // A place is given by its edges (left, top, right, bottom), not by a size: the language label
    // ends at 340 and its list begins at 350, both between 165 and 190.
    const std::array<std::pair<std::shared_ptr<lyr::i_control>, lyr::rect>, 11> placed = {{
        {showTimerSwitch_, {210, 30, 690, 45}},
        {autoAnswerSwitch_, {210, 55, 690, 70}},
        {autoConnectSwitch_, {210, 80, 690, 95}},
        {showAvatarsSwitch_, {210, 105, 690, 120}},
        {requestTurnCamMicSwitch_, {210, 130, 690, 155}},
        {languageText_, {210, 165, 340, 190}},
        {languageSelect_, {350, 165, 690, 190}},
        {autoStartSwitch_, {210, 200, 690, 215}},
        {hideToTraySwitch_, {210, 225, 690, 240}},
        {accentuateSpeakerSwitch_, {210, 255, 690, 270}},
        {useDemonstrationWindowSwitch_, {210, 280, 690, 295}},
    }};
    for (const auto& [control, place] : placed)
    {
        control->update_theme(nullptr);
        window_->add_control(control, place);
    }
    window_->set_focused(showTimerSwitch_);
}

// Takes off the controls that ShowPreferences put on. A control added to the table there must be
// named here too, or it stays on the window under the next section.
void SettingsDialog::HidePreferences()
{
    // The casts give the braced list one element type, without which the loop could not deduce it
    // from buttons, texts and a select.
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(showTimerSwitch_),
                          std::static_pointer_cast<lyr::i_control>(autoAnswerSwitch_),
                          std::static_pointer_cast<lyr::i_control>(autoConnectSwitch_),
                          std::static_pointer_cast<lyr::i_control>(showAvatarsSwitch_),
                          std::static_pointer_cast<lyr::i_control>(requestTurnCamMicSwitch_),
                          std::static_pointer_cast<lyr::i_control>(languageText_),
                          std::static_pointer_cast<lyr::i_control>(languageSelect_),
                          std::static_pointer_cast<lyr::i_control>(autoStartSwitch_),
                          std::static_pointer_cast<lyr::i_control>(hideToTraySwitch_),
                          std::static_pointer_cast<lyr::i_control>(accentuateSpeakerSwitch_),
                          std::static_pointer_cast<lyr::i_control>(useDemonstrationWindowSwitch_)})
        window_->remove_control(c);
}

// Writes the switches' present states without asking whether the section was shown.
// TurnPreferences must therefore have run before, or the controls' initial states would replace
// the stored preferences.
void SettingsDialog::UpdatePreferences()
{
    const auto put = [](const char* section, const char* key, const std::shared_ptr<lyr::button>& s) {
        lyr::config::set_int(section, key, s->turned() ? 1 : 0);
    };
    put("User", "ShowTimer", showTimerSwitch_);
    put("User", "CallAutoAnswer", autoAnswerSwitch_);
    put("User", "AutoConnectToConf", autoConnectSwitch_);
    put("User", "OutputAvatar", showAvatarsSwitch_);
    put("User", "RequestTurnCamMic", requestTurnCamMicSwitch_);
    const auto language = languageSelect_->selected_item();
    // No language chosen (a stored number none of ours): the stored value stays. The language
    // in use is not written again: a file without the key keeps following the system's.
    if (!languageSelect_->items().empty() && language.id > 0 && language.id != static_cast<int>(StoredLocale()))
        lyr::config::set_int("User", "Locale", static_cast<int>(language.id));
    put("User", "AutoRunApp", autoStartSwitch_);
    put("MainFrame", "HideToTray", hideToTraySwitch_);
    put("User", "AccentuateSpeakerRenderer", accentuateSpeakerSwitch_);
    put("User", "UseDemonstrationWindow", useDemonstrationWindowSwitch_);
}

// The folder shown is the dialog's own value when it has one, else the stored one, and the home
// folder when that gives an empty text. A dialog value that is present but empty thus leads to the
// home folder, not to the stored path.
void SettingsDialog::ShowRecord()
{
    std::string path = recordPathValue_ ? *recordPathValue_ : lyr::config::get_string("Record", "Path", "");
    if (path.empty())
        path = HomeFolder();
    // A filled input is also what tells UpdateRecord that the section was shown.
    recordPathInput_->set_text(path);
    recordPathInput_->update_theme(nullptr);
    recordPathButton_->update_theme(nullptr);
    onlyMP3Switch_->update_theme(nullptr);
    window_->add_control(recordPathText_, {210, 30, 690, 45});
    window_->add_control(recordPathInput_, {210, 55, 650, 80});
    window_->add_control(recordPathButton_, {660, 55, 690, 80});
    window_->add_control(onlyMP3Switch_, {210, 90, 690, 110});
    window_->set_focused(recordPathInput_);
}

// Only takes the controls off. The path stays in the input, where UpdateRecord finds it after the
// user has moved to another section.
void SettingsDialog::HideRecord()
{
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(recordPathText_),
                          std::static_pointer_cast<lyr::i_control>(recordPathInput_),
                          std::static_pointer_cast<lyr::i_control>(recordPathButton_),
                          std::static_pointer_cast<lyr::i_control>(onlyMP3Switch_)})
        window_->remove_control(c);
}

void SettingsDialog::UpdateRecord()
{
    // The input is emptied at every closing: an opening that did not show the section writes
    // nothing, and an emptied path leaves both keys as they were.
    const std::string path = recordPathInput_->text();
    if (path.empty())
        return;
    // A home folder offered by ShowRecord and left as it was is stored too, and from then on
    // counts as the chosen path.
    lyr::config::set_string("Record", "Path", path);
    lyr::config::set_int("Record", "MP3Mode", onlyMP3Switch_->turned() ? 1 : 0);
}

} // namespace Client
