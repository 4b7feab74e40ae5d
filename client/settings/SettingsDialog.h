#pragma once

// The settings window: a list of seven sections on the left (camera, microphone, loudspeaker,
// account, connection, preferences, record) and the chosen section beside it, with live tests
// of the devices while their section is shown.
//
//   camera:      LoadCameras -> CaptureVideoSession --local output--> RendererVideoSession
//                -> renderer control; videoTimer (40 ms) only asks for redraws of the preview,
//                one at a time on its way to the window (RepaintGate)
//   microphone:  Microphone (capture thread) -> SoundIndicator (level meter control)
//   loudspeaker: Ringer (playback thread) --end--> emit 5202 --> UI thread stops the ringer
//
// OK checks every section before it writes anything: a refused entry (a bad server URL, an
// out-of-range speed, an empty account field, a password its confirmation does not repeat)
// is reported, the window stays open on the section at fault, and the settings file is left
// as it was. Only when every section is acceptable are they written in a fixed order, the
// window closed and the ready callback called once.
//
// However the window closes, every section is hidden (the tests stop), and what the user
// changed without an accepted OK is dropped: the text entries, switches, radios, device
// choices, sliders and the record path all come back from the settings at the next Run.
//
// The texts of the account and connection sections and the record path are loaded once per
// opening, when their section is first shown; an entry that was never loaded (nullopt) is not
// written, so OK after looking at one section writes only what that section stands for.
//
// Threads: the UI thread (the toolkit's event thread) runs everything except
// ReceiveDeviceNotify (the capture session's thread, which only posts) and RedrawVideo
// (videoTimer's thread, which only asks the window for a redraw).

#include "app/TimeMeter.h"
#include "app/timer.h"
#include "client/common/RepaintGate.h"
#include "client/common/Ringer.h"
#include "client/settings/SettingsSection.h"
#include "controller/IController.h"
#include "devices/CaptureVideoSession.h"
#include "devices/Device.h"
#include "devices/Microphone.h"
#include "devices/RendererVideoSession.h"
#include "devices/SoundIndicator.h"
#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/input.h"
#include "toolkit/list.h"
#include "toolkit/message.h"
#include "toolkit/select.h"
#include "toolkit/slider.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Client
{

class SettingsDialog
{
public:
    // How the camera section lists the cameras; Client::LoadCameras unless a test lists others.
    using CameraLister = std::function<void(std::vector<Device>&)>;

    SettingsDialog(std::weak_ptr<lyr::window> parent, Controller::IController& controller,
                   std::vector<Device>& cameras, std::vector<Device>& microphones,
                   std::vector<Device>& loudspeakers, std::function<void(bool)> determineSpeed,
                   std::function<void(bool)> checkConnectivity, std::function<void()> ready);
    // An open window is closed first (its tests stop); the ready callback is not called.
    ~SettingsDialog();
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;

    // Opens the window on `section`; on an open window only switches the section.
    void Run(SettingsSection section);
    // The OK button and Enter: checks every section, then writes them all and closes.
    void OK();
    // The Cancel button: closes without writing.
    void Cancel();
    bool IsOpen() const { return open_; }
    std::shared_ptr<lyr::window> Window() const { return window_; }

    // After a device list of that kind changed: re-shows the section when it is the open one.
    void UpdateCameras();
    void UpdateMicrophones();
    void UpdateLoudspeakers();

    // The login and password of the last account update sent; the main window takes them over
    // when the server has accepted it.
    const std::string& SentLogin() const { return sentLogin_; }
    const std::string& SentPassword() const { return sentPassword_; }
    // The server refused the name or the login: the next show loads it from the session again.
    void ResetUserLogin();
    void ResetUserName();

    // The stored speed limits into the connection section's speed inputs (also while closed).
    void UpdateNetSpeed();
    void CheckConnectivityNow();
    void DetermineSpeedNow();

    void SetCameraLister(CameraLister lister) { cameraLister_ = std::move(lister); }

    // The largest speed limit (kbit/s) the settings can hold.
    static constexpr std::int64_t kMaxSpeed = 2147483647;

private:
    // ---- frame (SettingsDialog.cpp)
    void ReceiveEvents(const lyr::event& e);
    void ChangeListItem(int index);
    void DrawListItem(lyr::graphic& g, int item, lyr::rect r, lyr::list::item_state state);
    void Closed();
    void ShowSection(int section);
    void HideSection(int section);
    void LoadStoredChoices();
    void RedrawWhole();
    // Shows a refused entry's message; when it closes, `row` is shown again and `field` focused.
    void Refuse(std::string_view key, int row, std::shared_ptr<lyr::i_control> field);

    // ---- camera (SettingsCamera.cpp)
    void ShowCamera();
    void HideCamera();
    void ChangeCamera(int index, std::int64_t id);
    void ChangeResouliton(int index, std::int64_t id);
    void FillResolutions(const Device& device);
    void RedrawVideo();
    // UI thread: takes the preview's place from where the window is now.
    void PlacePreview();
    void ReceiveDeviceNotify(DeviceNotifyType type);
    void ApplyCameraNotice(int type);
    void UpdateCamera();

    // ---- microphone and loudspeaker (SettingsSound.cpp)
    void ShowMicrophone();
    void HideMicrophone();
    void ChangeMicrophone(int index, std::int64_t id);
    void UpdateMicrophone();
    void ShowLoudspeaker();
    void HideLoudspeaker();
    void ChangeLoudspeaker(int index, std::int64_t id);
    void UpdateLoudspeaker();
    void TurnMicrophoneSwitches();

    // ---- account (SettingsAccount.cpp)
    void ShowAccount();
    void HideAccount();
    void ShowChangeChandentials();
    void HideChandentials();
    // The login, password and confirmation rows the anchor shows and hides together.
    std::vector<std::shared_ptr<lyr::i_control>> ChandentialControls() const;
    // True when the account entries are acceptable; else shows why and returns false.
    bool CheckAccount();
    void UpdateAccount();

    // ---- connection (SettingsConnection.cpp)
    void ShowConnection();
    void HideConnection();
    void SetAuthTypeLP();
    void SetAuthTypeSSO();
    void ShowChangeProxy();
    void HideProxy();
    void SetProxyType(int type);
    void UpdateSpeedInputs();
    void TurnSpeedRadios();
    bool CheckConnection();
    // The proxy type the radios show (the stored one before the section was shown) and the
    // port as typed (the stored one likewise).
    int ChosenProxyType() const;
    std::string ProxyPortText() const;
    void UpdateConnection();

    // ---- preferences and record (SettingsPreferences.cpp)
    void ShowPreferences();
    void HidePreferences();
    void UpdatePreferences();
    void TurnPreferences();
    void ShowRecord();
    void HideRecord();
    void UpdateRecord();
    void SelectPath() {}

    std::function<void(bool)> determineSpeedCallback_;
    std::function<void(bool)> checkConnectivityCallback_;
    std::function<void()> readyCallback_;
    Controller::IController& controller_;
    std::weak_ptr<lyr::window> parent_;

    const std::shared_ptr<lyr::window> window_;
    std::shared_ptr<lyr::list> sectionList_;
    std::shared_ptr<lyr::button> okButton_;
    std::shared_ptr<lyr::button> cancelButton_;
    std::vector<std::shared_ptr<lyr::image>> sectionImages_; // rows 0 to 6
    std::shared_ptr<lyr::image> noSignalImage_;
    std::shared_ptr<lyr::message> messageBox_;
    Common::TimeMeter timeMeter_;

    // camera
    std::shared_ptr<lyr::select> cameraSelect_;
    std::shared_ptr<lyr::text> cameraResolutionText_;
    std::shared_ptr<lyr::select> resolutionSelect_;
    std::shared_ptr<lyr::text> cameraErrorText_;
    std::vector<Device>& cameras_;
    // The cameras the select offers, copied when the section is shown: the select's ids index
    // this list, so a reload of the main window's list can never leave an index behind.
    std::vector<Device> cameraChoices_;
    CameraLister cameraLister_;
    std::shared_ptr<CaptureSession::CaptureVideoSession> captureVideoSession_;
    RendererSession::RendererVideoSession rendererVideoSession_;
    // The preview's place on the surface the window is drawn on, which the timer's thread asks
    // to redraw. It moves with the window: a docked window is placed in its owner only when it
    // opens (after the section was first shown) and is centred again when the owner is resized.
    std::mutex previewMutex_;
    lyr::rect previewArea_{}; // guarded by previewMutex_
    // The last camera notice posted (any thread writes it), 0 for none; Run applies one that
    // came before the window was there to receive its post.
    std::atomic<int> pendingCameraNotice_{0};
    // The preview's redraws: one on its way at a time, or a drawing slower than the timer
    // (a loaded machine, a large owner behind the window) would bury OK, Cancel and every
    // key under redraws and leave the window unanswering.
    RepaintGate previewGate_;
    std::int64_t currentCamera_ = -1;
    std::int64_t currentResolution_ = -1;

    // microphone
    std::shared_ptr<lyr::select> microphoneSelect_;
    std::shared_ptr<lyr::text> microphoneSensitivityText_;
    std::shared_ptr<lyr::slider> microphoneGainSlider_;
    std::shared_ptr<lyr::button> microphoneAECSwitch_;
    std::shared_ptr<lyr::button> microphoneNSSwitch_;
    std::shared_ptr<lyr::button> microphoneAGCSwitch_;
    std::shared_ptr<lyr::text> microphoneErrorText_;
    std::vector<Device>& microphones_;
    std::shared_ptr<SoundIndicator> soundIndicator_;
    MicrophoneNS::Microphone microphone_;
    std::int64_t currentMicrophone_ = -1;

    // loudspeaker
    std::shared_ptr<lyr::select> loudspeakerSelect_;
    std::shared_ptr<lyr::text> loudspeakerVolumeText_;
    std::shared_ptr<lyr::slider> loudspeakerVolumeSlider_;
    std::shared_ptr<lyr::button> loudspeakerCheckButton_;
    std::shared_ptr<lyr::text> loudspeakerErrorText_;
    std::vector<Device>& loudspeakers_;
    Ringer ringer_;
    std::int64_t currentLoudspeaker_ = -1;

    // account
    std::shared_ptr<lyr::text> userNameText_;
    std::shared_ptr<lyr::input> userNameInput_;
    std::shared_ptr<lyr::button> showChangeCredentialsAnchor_;
    std::shared_ptr<lyr::text> userLoginText_;
    std::shared_ptr<lyr::input> userLoginInput_;
    std::shared_ptr<lyr::text> userPasswordText_;
    std::shared_ptr<lyr::input> userPasswordInput_;
    std::shared_ptr<lyr::text> userPasswordConfirmText_;
    std::shared_ptr<lyr::input> userPasswordConfirmInput_;
    std::optional<std::string> userNameValue_;
    std::optional<std::string> userLoginValue_;
    std::optional<std::string> userPasswordValue_;
    std::optional<std::string> userPasswordConfirmValue_;
    std::string sentLogin_;
    std::string sentPassword_;

    // connection
    std::shared_ptr<lyr::text> serverText_;
    std::shared_ptr<lyr::input> serverInput_;
    std::shared_ptr<lyr::button> authLPRadio_;
    std::shared_ptr<lyr::button> authSSORadio_;
    std::shared_ptr<lyr::text> loginText_;
    std::shared_ptr<lyr::input> loginInput_;
    std::shared_ptr<lyr::text> passwordText_;
    std::shared_ptr<lyr::input> passwordInput_;
    std::shared_ptr<lyr::text> spnText_;
    std::shared_ptr<lyr::input> spnInput_;
    std::shared_ptr<lyr::button> showChangeProxyAnchor_;
    std::shared_ptr<lyr::button> proxyNoneRadio_;
    std::shared_ptr<lyr::button> proxyHttpRadio_;
    std::shared_ptr<lyr::button> proxySocksRadio_;
    std::shared_ptr<lyr::text> proxyAddressText_;
    std::shared_ptr<lyr::input> proxyAddressInput_;
    std::shared_ptr<lyr::text> proxyPortText_;
    std::shared_ptr<lyr::input> proxyPortInput_;
    std::shared_ptr<lyr::text> proxyUserText_;
    std::shared_ptr<lyr::input> proxyUserInput_;
    std::shared_ptr<lyr::text> proxyPassText_;
    std::shared_ptr<lyr::input> proxyPassInput_;
    std::shared_ptr<lyr::button> autoNetSpeedRadio_;
    std::shared_ptr<lyr::button> manualNetSpeedRadio_;
    std::shared_ptr<lyr::text> inputSpeedText_;
    std::shared_ptr<lyr::input> inputSpeedInput_;
    std::shared_ptr<lyr::text> outputSpeedText_;
    std::shared_ptr<lyr::input> outputSpeedInput_;
    std::shared_ptr<lyr::button> determineSpeedButton_;
    std::shared_ptr<lyr::button> checkConnectivityButton_;
    std::optional<std::string> serverValue_;
    std::optional<std::string> authTypeValue_;
    std::optional<std::string> loginValue_;
    std::optional<std::string> passwordValue_;
    std::optional<std::string> spnValue_;
    std::optional<std::string> proxyTypeValue_;
    std::optional<std::string> proxyAddressValue_;
    std::optional<std::string> proxyPortValue_;
    std::optional<std::string> proxyUserValue_;
    std::optional<std::string> proxyPassValue_;
    std::optional<std::string> inputSpeedValue_;
    std::optional<std::string> outputSpeedValue_;

    // preferences
    std::shared_ptr<lyr::button> showTimerSwitch_;
    std::shared_ptr<lyr::button> autoAnswerSwitch_;
    std::shared_ptr<lyr::button> autoConnectSwitch_;
    std::shared_ptr<lyr::button> showAvatarsSwitch_;
    std::shared_ptr<lyr::button> requestTurnCamMicSwitch_;
    std::shared_ptr<lyr::text> languageText_;
    std::shared_ptr<lyr::select> languageSelect_;
    std::shared_ptr<lyr::button> autoStartSwitch_;
    std::shared_ptr<lyr::button> hideToTraySwitch_;
    std::shared_ptr<lyr::button> accentuateSpeakerSwitch_;
    std::shared_ptr<lyr::button> useDemonstrationWindowSwitch_;

    // record
    std::shared_ptr<lyr::text> recordPathText_;
    std::shared_ptr<lyr::input> recordPathInput_;
    std::shared_ptr<lyr::button> recordPathButton_;
    std::shared_ptr<lyr::button> onlyMP3Switch_;
    std::optional<std::string> recordPathValue_;

    bool open_ = false;
    // Last among the members: stopped and joined before anything its callback touches goes.
    mt::timer videoTimer_;
    // The window's close callback and the message boxes' callbacks reach the dialog only while
    // this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Client
