// The device lists and the gain and volume popups.

#include "client/MainFrame.h"

#include "app/config.h"

namespace Client
{

bool MainFrame::IsCameraEnabled() const
{
    return lyr::config::get_int("CaptureDevices", "CameraEnabled", 1) != 0;
}

bool MainFrame::IsMicrophoneEnabled() const
{
    return lyr::config::get_int("CaptureDevices", "MicrophoneEnabled", 1) != 0;
}

void MainFrame::ActionVolumeMicrophone()
{
    volume_box_->Acivate(toolbar_.GetMicrophoneGainControl()->position(),
                         lyr::config::get_int("CaptureDevices", "MicrophoneGain", 80), VolumeBoxMode::Microphone,
                         IsMicrophoneEnabled());
}

void MainFrame::ActionVolumeLoudspeaker()
{
    volume_box_->Acivate(toolbar_.GetSpeakerVolumeControl()->position(), loudspeaker_.GetVolume(),
                         VolumeBoxMode::Loudspeaker, lyr::config::get_int("AudioRenderer", "Enabled", 1) != 0);
}

void MainFrame::VolumeBoxChangeCallback(int value, VolumeBoxMode mode, bool enabled)
{
    if (mode == VolumeBoxMode::Microphone)
    {
        if (MicrophoneSession())
        {
            MicrophoneSession()->SetGain(static_cast<unsigned short>(value));
            if (!enabled)
                ActionTurnMicrophone(true, -1, "");
            toolbar_.EnableMicrophone(enabled);
            return;
        }
        lyr::config::set_int("CaptureDevices", "MicrophoneGain", value);
        if (enabled != IsMicrophoneEnabled())
            ActionTurnMicrophone(true, -1, "");
        toolbar_.EnableMicrophone(enabled);
    }
    else if (mode == VolumeBoxMode::Loudspeaker)
    {
        loudspeaker_.SetVolume(static_cast<unsigned short>(value));
        loudspeaker_.SetMute(!enabled);
        toolbar_.EnableLoudspeaker(enabled);
    }
}

} // namespace Client
