// The microphone and loudspeaker sections: device choice, gain and processing switches with a
// live level meter, and volume with a test ring on the chosen loudspeaker.
//
//   Microphone (capture thread, 20 ms packets) -> SoundIndicator (level columns, redraw request)
//   check button -> Ringer::Ring (playback thread) --end--> emit 5202 -> ReceiveEvents -> Stop

#include "client/settings/SettingsDialog.h"

#include "app/config.h"
#include "client/settings/ErrorTextTheme.h"
#include "devices/AudioRenderer.h"
#include "toolkit/locale_selector.h"

namespace Client
{

namespace
{

// Makes one row per device, with the device's index as the row's id, and settles `current` on the
// way. A `current` of -1 means nothing is chosen yet: the first device that matches `stored` is
// taken, and later matches are passed over because `current` is no longer -1. With devices A, B, C
// and "B" stored it becomes 1. An index chosen earlier is kept without looking at `stored`.
std::vector<lyr::select_item> Items(const std::vector<Device>& devices, std::int64_t& current, std::string_view stored)
{
    std::vector<lyr::select_item> items;
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        const auto id = static_cast<std::int64_t>(i);
        items.push_back({id, devices[i].name});
        if (current == -1 && devices[i] == stored) // by its name or its system name
            current = id;
    }
    // An index kept from a longer list may point past the end: 2 with two devices left becomes -1,
    // and so does 0 with none left. The callers then select row 0.
    if (current >= static_cast<std::int64_t>(devices.size()))
        current = -1;
    return items;
}

} // namespace

// Kept apart from the gain and the device, and read at each showing, because ShowMicrophone turns
// these switches off when the system has no microphone; the stored values bring them back.
void SettingsDialog::TurnMicrophoneSwitches()
{
    microphoneAECSwitch_->turn(lyr::config::get_int("CaptureDevices", "MicrophoneAEC", 1) != 0);
    microphoneNSSwitch_->turn(lyr::config::get_int("CaptureDevices", "MicrophoneNS", 1) != 0);
    microphoneAGCSwitch_->turn(lyr::config::get_int("CaptureDevices", "MicrophoneAGC", 1) != 0);
}

// Lists the microphones anew, settles which one is selected, places the controls and then enables
// or disables them by whether a device was found. It can run again while the section is open,
// through UpdateMicrophones.
void SettingsDialog::ShowMicrophone()
{
    microphones_.clear();
    LoadMicrophones(microphones_);
    // Items may change currentMicrophone_, so it must run before the selection below reads it.
    const auto items =
        Items(microphones_, currentMicrophone_, lyr::config::get_string("CaptureDevices", "MicrophoneName", ""));
    microphoneSelect_->set_items(items);
    microphoneSelect_->select_item_id(currentMicrophone_ == -1 ? 0 : currentMicrophone_);

    const std::array switches = {microphoneAECSwitch_, microphoneNSSwitch_, microphoneAGCSwitch_};
    microphoneSelect_->update_theme(nullptr);
    for (const auto& s : switches)
        s->update_theme(nullptr);
    TurnMicrophoneSwitches();
    microphoneErrorText_->update_theme(MakeErrorTextTheme());

    window_->add_control(soundIndicator_, {210, 30, 690, 130});
    window_->add_control(microphoneSelect_, {210, 140, 690, 165});
    window_->add_control(microphoneSensitivityText_, {210, 175, 370, 200});
    window_->add_control(microphoneGainSlider_, {380, 175, 690, 200});
    window_->add_control(microphoneAECSwitch_, {210, 210, 690, 230});
    window_->add_control(microphoneNSSwitch_, {210, 240, 690, 260});
    window_->add_control(microphoneAGCSwitch_, {210, 270, 690, 290});
    window_->add_control(microphoneErrorText_, {210, 310, 690, 330});

    // Tested after the controls are placed, so that a system without a microphone still shows the
    // section, greyed out and with its message. The switches turned off here are not saved:
    // UpdateMicrophone returns early when the list is empty.
    if (items.empty())
    {
        microphoneSelect_->disable();
        microphoneGainSlider_->disable();
        for (const auto& s : switches)
        {
            s->turn(false);
            s->disable();
        }
        microphoneErrorText_->set_text(lyr::locale("message", "no_microphone_in_system"));
        return;
    }
    // A microphone again after a time without one: the controls are usable once more.
    microphoneSelect_->enable();
    microphoneGainSlider_->enable();
    for (const auto& s : switches)
        s->enable();
    window_->set_focused(microphoneSelect_);
}

// Ends the level meter's capture before the indicator it draws on leaves the window.
void SettingsDialog::HideMicrophone()
{
    microphone_.Stop();
    for (const auto& c :
         {std::static_pointer_cast<lyr::i_control>(soundIndicator_), std::static_pointer_cast<lyr::i_control>(microphoneSelect_),
          std::static_pointer_cast<lyr::i_control>(microphoneSensitivityText_),
          std::static_pointer_cast<lyr::i_control>(microphoneGainSlider_),
          std::static_pointer_cast<lyr::i_control>(microphoneAECSwitch_),
          std::static_pointer_cast<lyr::i_control>(microphoneNSSwitch_),
          std::static_pointer_cast<lyr::i_control>(microphoneAGCSwitch_),
          std::static_pointer_cast<lyr::i_control>(microphoneErrorText_)})
        window_->remove_control(c);
}

// Makes the chosen row's device the current one and restarts the capture on it, so the meter shows
// the new device's level. `index` addresses microphones_ and must come from the list that
// ShowMicrophone last filled; an index outside it, such as -1, changes nothing.
void SettingsDialog::ChangeMicrophone(int index, std::int64_t id)
{
    if (index < 0 || static_cast<std::size_t>(index) >= microphones_.size())
        return;
    microphoneErrorText_->set_text("");
    currentMicrophone_ = id;
    const Device device = microphones_[static_cast<std::size_t>(index)];
    // The old capture is stopped before the device and gain are replaced, and the new one starts
    // with both already set.
    microphone_.Stop();
    microphone_.SetDevice(device);
    // The gain is passed as an unsigned short, so the slider's range must stay within 0 to 65535.
    microphone_.SetGain(static_cast<unsigned short>(microphoneGainSlider_->get_value()));
    microphone_.Start(0, 0);
}

// Stores the device by its name, not its index, since indexes shift when devices come and go;
// Items finds the row again by that name. With an empty list nothing is written, and the stored
// device, gain and switches outlast a time without a microphone.
void SettingsDialog::UpdateMicrophone()
{
    if (microphoneSelect_->items().empty())
        return;
    lyr::config::set_string("CaptureDevices", "MicrophoneName", microphoneSelect_->selected_item().text);
    lyr::config::set_int("CaptureDevices", "MicrophoneGain", microphoneGainSlider_->get_value());
    lyr::config::set_int("CaptureDevices", "MicrophoneAEC", microphoneAECSwitch_->turned() ? 1 : 0);
    lyr::config::set_int("CaptureDevices", "MicrophoneNS", microphoneNSSwitch_->turned() ? 1 : 0);
    lyr::config::set_int("CaptureDevices", "MicrophoneAGC", microphoneAGCSwitch_->turned() ? 1 : 0);
}

// Refreshes the list while its section is the selected one. Otherwise there is nothing to do, as
// ShowMicrophone lists the devices at each showing.
void SettingsDialog::UpdateMicrophones()
{
    if (sectionList_->selected_item() != MicrophoneSection)
        return;
    // The old index may now belong to another device, so it is forgotten and the choice is made
    // again from the stored name.
    currentMicrophone_ = -1;
    ShowMicrophone();
}

// Follows the same course as ShowMicrophone: list, settle the selection, place the controls, then
// enable or disable them.
void SettingsDialog::ShowLoudspeaker()
{
    {
        // Listing needs no playback: this renderer is never started.
        AudioRenderer::AudioRenderer lister([](Transport::OwnedRTPPacket&) {});
        // The devices are kept in a member because ChangeLoudspeaker looks them up by row index;
        // the renderer itself ends with this block.
        loudspeakers_ = lister.GetSoundRenderers();
    }
    const auto items =
        Items(loudspeakers_, currentLoudspeaker_, lyr::config::get_string("AudioRenderer", "Speaker", ""));
    loudspeakerSelect_->set_items(items);
    loudspeakerSelect_->select_item_id(currentLoudspeaker_ == -1 ? 0 : currentLoudspeaker_);

    loudspeakerSelect_->update_theme(nullptr);
    loudspeakerErrorText_->update_theme(MakeErrorTextTheme());
    loudspeakerVolumeSlider_->update_theme(nullptr);
    loudspeakerCheckButton_->update_theme(nullptr);

    window_->add_control(loudspeakerSelect_, {210, 30, 690, 55});
    window_->add_control(loudspeakerVolumeText_, {210, 70, 350, 95});
    window_->add_control(loudspeakerVolumeSlider_, {360, 70, 690, 95});
    window_->add_control(loudspeakerCheckButton_, {210, 110, 390, 160});
    window_->add_control(loudspeakerErrorText_, {210, 175, 690, 225});

    // The disabled controls are not saved either: UpdateLoudspeaker writes nothing while the list
    // is empty, so the stored speaker and volume remain.
    if (items.empty())
    {
        loudspeakerSelect_->disable();
        loudspeakerVolumeSlider_->disable();
        loudspeakerCheckButton_->disable();
        loudspeakerErrorText_->set_text(lyr::locale("message", "no_loudspeaker_in_system"));
        return;
    }
    loudspeakerSelect_->enable();
    loudspeakerVolumeSlider_->enable();
    loudspeakerCheckButton_->enable();
    window_->set_focused(loudspeakerSelect_);
}

void SettingsDialog::HideLoudspeaker()
{
    // A test ring plays to its end; closing the window stops it.
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(loudspeakerSelect_),
                          std::static_pointer_cast<lyr::i_control>(loudspeakerVolumeText_),
                          std::static_pointer_cast<lyr::i_control>(loudspeakerVolumeSlider_),
                          std::static_pointer_cast<lyr::i_control>(loudspeakerCheckButton_),
                          std::static_pointer_cast<lyr::i_control>(loudspeakerErrorText_)})
        window_->remove_control(c);
}

// Hands the chosen device to the ringer without playing anything; the sound comes with the check
// button. An index outside the list is ignored.
void SettingsDialog::ChangeLoudspeaker(int index, std::int64_t id)
{
    if (index < 0 || static_cast<std::size_t>(index) >= loudspeakers_.size())
        return;
    loudspeakerErrorText_->set_text("");
    currentLoudspeaker_ = id;
    ringer_.SetDevice(loudspeakers_[static_cast<std::size_t>(index)]);
}

// The name is stored for the next match in Items, as with the microphone.
void SettingsDialog::UpdateLoudspeaker()
{
    if (loudspeakerSelect_->items().empty())
        return;
    lyr::config::set_string("AudioRenderer", "Speaker", loudspeakerSelect_->selected_item().text);
    lyr::config::set_int("AudioRenderer", "Volume", loudspeakerVolumeSlider_->get_value());
}

void SettingsDialog::UpdateLoudspeakers()
{
    if (sectionList_->selected_item() != LoudspeakerSection)
        return;
    // Forces a new match by the stored name, since a changed device list can put another
    // loudspeaker at the old index.
    currentLoudspeaker_ = -1;
    ShowLoudspeaker();
}

} // namespace Client
