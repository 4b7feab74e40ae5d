#pragma once

// The sections of the settings window, also the rows of its section list.

namespace Client
{

enum SettingsSection : int
{
    CameraSection = 0,
    MicrophoneSection = 1,
    LoudspeakerSection = 2,
    AccountSection = 3,
    ConnectionSection = 4,
    PreferencesSection = 5,
    RecordSection = 6,
};

inline constexpr int kSettingsSectionCount = 7;

} // namespace Client
