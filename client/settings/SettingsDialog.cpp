// The settings window's frame: construction, the section list, OK with its checks, Cancel and
// the steps that run however the window closes.

#include "client/settings/SettingsDialog.h"

#include "app/config.h"
#include "client/common/DialogStyle.h"
#include "client/common/UserEvents.h"
#include "client/settings/DialogMessage.h"
#include "client/settings/EntryText.h"
#include "client/settings/ErrorTextTheme.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"

#include <spdlog/spdlog.h>

#include <array>

namespace Client
{

namespace
{

// Builds the settings window with the controls of its sections and takes it from opening to
// closing. Run selects a row of the list, which makes ChangeListItem hide the other sections and
// show that one, and then opens the window. OK checks the entries, writes the settings, closes the
// window and tells the owner, while Cancel just closes it. Both ways end in Closed, which hides
// the sections, and with them the camera, and reloads the stored choices for the next opening.
// Work from the camera, preview timer and ringer reaches the UI thread as posted events handled in
// ReceiveEvents. Callbacks that may run after the dialog is gone hold a weak copy of alive_ and
// test it first.
constexpr int kRowHeight = 48;

// Indexed by section number, like the pictures listed in the constructor. A new section needs its
// entry at the same position in both, or a row gets another section's caption or icon.
constexpr std::array<std::string_view, kSettingsSectionCount> kSectionKeys = {
    "camera", "microphone", "loudspeaker", "account", "connection", "preferences", "record"};

std::shared_ptr<lyr::text> Label(std::string_view text)
{
    return std::make_shared<lyr::text>(text, lyr::hori_alignment::left, lyr::vert_alignment::center, "text",
                                       nullptr);
}

std::shared_ptr<lyr::text> SettingsLabel(std::string_view key)
{
    return Label(lyr::locale("settings", key));
}

std::shared_ptr<lyr::input> Input(lyr::input_view view, lyr::input_content content, int limit)
{
    return std::make_shared<lyr::input>("", view, content, limit, "input", nullptr);
}

// Without a handler the button gets an empty lambda rather than an empty std::function, so there
// is something callable behind each of them.
std::shared_ptr<lyr::button> Toggle(std::string_view key, lyr::button_view view, std::function<void()> click = [] {})
{
    return std::make_shared<lyr::button>(lyr::locale("settings", key), std::move(click), view, "button", nullptr);
}

std::shared_ptr<lyr::select> Select()
{
    return std::make_shared<lyr::select>("select", nullptr);
}

// An input whose every change is copied into its value (trimmed or as typed).
void Bind(const std::shared_ptr<lyr::input>& input, std::optional<std::string>& value, bool trim)
{
    // The input owns this callback, so a shared pointer to itself in it would keep the input alive
    // for good. The value is captured by reference and must live as long as the callback can run.
    // Any change fills the optional, even one that clears the text, which is how an emptied entry
    // differs from an untouched one.
    input->set_change_callback([in = std::weak_ptr<lyr::input>(input), &value, trim] {
        if (const auto i = in.lock())
            value = trim ? TrimEntry(i->text()) : i->text();
    });
}

} // namespace

// Members are initialised in the order the class declares them, whatever the order written here.
// The window must therefore be declared before the message box and the ringer, which are built
// from it, and the sound indicator before the microphone, which gets a reference to it.
SettingsDialog::SettingsDialog(std::weak_ptr<lyr::window> parent, Controller::IController& controller,
                               std::vector<Device>& cameras, std::vector<Device>& microphones,
                               std::vector<Device>& loudspeakers, std::function<void(bool)> determineSpeed,
                               std::function<void(bool)> checkConnectivity, std::function<void()> ready)
    : determineSpeedCallback_(std::move(determineSpeed)),
      checkConnectivityCallback_(std::move(checkConnectivity)),
      readyCallback_(std::move(ready)),
      controller_(controller),
      parent_(std::move(parent)),
      window_(std::make_shared<lyr::window>("window", nullptr)),
      sectionList_(std::make_shared<lyr::list>("list", nullptr)),
      okButton_(std::make_shared<lyr::button>(lyr::locale("button", "ok"), [this] { OK(); }, "green_button",
                                              nullptr)),
      cancelButton_(std::make_shared<lyr::button>(lyr::locale("button", "cancel"), [this] { Cancel(); },
                                                  "red_button", nullptr)),
      noSignalImage_(std::make_shared<lyr::image>("Settings/no_signal.png", nullptr)),
      messageBox_(std::make_shared<lyr::message>(window_, true, nullptr)),
      cameraSelect_(Select()),
      cameraResolutionText_(SettingsLabel("camera_resolution")),
      resolutionSelect_(Select()),
      cameraErrorText_(Label("")),
      cameras_(cameras),
      cameraLister_([](std::vector<Device>& list) { LoadCameras(list); }),
      captureVideoSession_(std::make_shared<CaptureSession::CaptureVideoSession>(timeMeter_)),
      rendererVideoSession_(timeMeter_),
      microphoneSelect_(Select()),
      microphoneSensitivityText_(SettingsLabel("microphone_sensitivty")),
      microphoneGainSlider_(std::make_shared<lyr::slider>(
          0, 100, lyr::config::get_int("CaptureDevices", "MicrophoneGain", 80),
          [this](int value) { microphone_.SetGain(static_cast<unsigned short>(value)); },
          lyr::slider_orientation::horizontal, "slider", nullptr)),
      microphoneAECSwitch_(Toggle("microphone_aec", lyr::button_view::switcher)),
      microphoneNSSwitch_(Toggle("microphone_ns", lyr::button_view::switcher)),
      microphoneAGCSwitch_(Toggle("microphone_agc", lyr::button_view::switcher)),
      microphoneErrorText_(Label("")),
      microphones_(microphones),
      soundIndicator_(std::make_shared<SoundIndicator>()),
      microphone_(timeMeter_, *soundIndicator_),
      loudspeakerSelect_(Select()),
      loudspeakerVolumeText_(SettingsLabel("loudspeaker_volume")),
      loudspeakerVolumeSlider_(std::make_shared<lyr::slider>(
          0, 100, lyr::config::get_int("AudioRenderer", "Volume", 100), [this](int value) { ringer_.SetVolume(value); },
          lyr::slider_orientation::horizontal, "slider", nullptr)),
      loudspeakerCheckButton_(std::make_shared<lyr::button>(
          lyr::locale("settings", "loudspeaker_check"), [this] { ringer_.Ring(Ringer::LoudspeakerTest); },
          lyr::button_view::image_with_text_right, "MainToolbar/loudspeaker.png", 48, "button", nullptr)),
      loudspeakerErrorText_(Label("")),
      loudspeakers_(loudspeakers),
      // The playback thread must not stop its own ringer: it only posts, the UI thread stops.
      ringer_([w = std::weak_ptr<lyr::window>(window_)](Ringer::RingType, std::uint32_t id) {
          // The weak pointer lets a ring end after the window has gone. The id travels with the
          // event, so ReceiveEvents can tell which ring has ended.
          if (const auto window = w.lock())
              window->emit_event(UserEventId::SettingsRingEnd, static_cast<std::int32_t>(id));
      }),
      videoTimer_([this] { RedrawVideo(); })
{
    static const std::array<const char*, kSettingsSectionCount> images = {
        "Settings/camera.png",     "Settings/microphone.png", "Settings/loudspeaker.png",
        "Settings/account.png",    "Settings/connection.png", "Settings/preferences.png",
        "Settings/record.png"};
    // The pictures are loaded once and kept in section order; DrawListItem picks them by row
    // number.
    for (const char* file : images)
        sectionImages_.push_back(std::make_shared<lyr::image>(file, nullptr));

    window_->set_transient_for(parent_.lock(), true);
    // Only internal events are asked for. They bring the posts made with emit_event as well as the
    // window's changes of size.
    window_->subscribe([this](const lyr::event& e) { ReceiveEvents(e); }, lyr::event_type::internal);

    sectionList_->set_item_height_callback([](int, int& height) { height = kRowHeight; });
    sectionList_->set_draw_callback(
        [this](lyr::graphic& g, int item, lyr::rect r, lyr::list::item_state state) { DrawListItem(g, item, r, state); });
    sectionList_->set_item_change_callback([this](int item) { ChangeListItem(item); });
    sectionList_->set_item_count(kSettingsSectionCount);
    // A selection of -1 means that no section is shown. ChangeListItem leaves the sections alone
    // for it, and Closed reads it as nothing left to close.
    sectionList_->select_item(-1);

    captureVideoSession_->SetBitrate(2048);
    // 25 frames a second match the preview timer, whose interval of 40 ms gives 1000 / 40 = 25
    // redraws.
    captureVideoSession_->SetFrameRate(25);
    // Called on the camera's thread; only the type is passed on, and ReceiveDeviceNotify posts it.
    captureVideoSession_->SetDeviceNotifyCallback(
        [this](std::string_view, DeviceNotifyType type, Proto::DeviceType, unsigned, int, std::string_view) {
            ReceiveDeviceNotify(type);
        });
    rendererVideoSession_.SetLocalCVS(captureVideoSession_);
    rendererVideoSession_.SetMirrorVideo(true);
    rendererVideoSession_.SetMy(true);
    // ShowCamera and FillResolutions fill these selects, while starting the capture and changing
    // its size are left to these two callbacks.
    cameraSelect_->set_change_callback([this](int index, std::int64_t id) { ChangeCamera(index, id); });
    resolutionSelect_->set_change_callback([this](int index, std::int64_t id) { ChangeResouliton(index, id); });
    cameraErrorText_->update_theme(MakeErrorTextTheme());

    microphoneSelect_->set_change_callback([this](int index, std::int64_t id) { ChangeMicrophone(index, id); });
    microphoneErrorText_->update_theme(MakeErrorTextTheme());
    loudspeakerSelect_->set_change_callback([this](int index, std::int64_t id) { ChangeLoudspeaker(index, id); });
    loudspeakerErrorText_->update_theme(MakeErrorTextTheme());

    // account
    userNameText_ = SettingsLabel("user_name");
    userNameInput_ = Input(lyr::input_view::single_line, lyr::input_content::any, 100);
    showChangeCredentialsAnchor_ =
        Toggle("show_change_chandentials", lyr::button_view::anchor, [this] { ShowChangeChandentials(); });
    userLoginText_ = SettingsLabel("user_login");
    userLoginInput_ = Input(lyr::input_view::single_line, lyr::input_content::any, 100);
    userPasswordText_ = SettingsLabel("user_password");
    userPasswordInput_ = Input(lyr::input_view::password, lyr::input_content::any, 100);
    userPasswordConfirmText_ = SettingsLabel("user_password_confirm");
    userPasswordConfirmInput_ = Input(lyr::input_view::password, lyr::input_content::any, 100);

    // connection
    serverText_ = SettingsLabel("connection_server");
    serverInput_ = Input(lyr::input_view::single_line, lyr::input_content::any, 500);
    // The radio's handler does the whole switch: value, both radios and the rows below them.
    authLPRadio_ = Toggle("auth_lp", lyr::button_view::radio, [this] { SetAuthTypeLP(); });
    authSSORadio_ = Toggle("auth_sso", lyr::button_view::radio, [this] { SetAuthTypeSSO(); });
    loginText_ = SettingsLabel("user_login");
    loginInput_ = Input(lyr::input_view::single_line, lyr::input_content::any, 100);
    passwordText_ = SettingsLabel("user_password");
    passwordInput_ = Input(lyr::input_view::password, lyr::input_content::any, 100);
    spnText_ = SettingsLabel("spn");
    spnInput_ = Input(lyr::input_view::single_line, lyr::input_content::any, 100);
    showChangeProxyAnchor_ = Toggle("show_change_proxy", lyr::button_view::anchor, [this] { ShowChangeProxy(); });
    proxyNoneRadio_ = Toggle("proxy_none", lyr::button_view::radio, [this] { SetProxyType(0); });
    proxyHttpRadio_ = Toggle("proxy_http", lyr::button_view::radio, [this] { SetProxyType(1); });
    proxySocksRadio_ = Toggle("proxy_socks", lyr::button_view::radio, [this] { SetProxyType(2); });
    proxyAddressText_ = SettingsLabel("proxy_addr");
    proxyAddressInput_ = Input(lyr::input_view::single_line, lyr::input_content::any, 100);
    proxyPortText_ = SettingsLabel("proxy_port");
    // Five digits are enough for the highest port, 65535, but also let 99999 through, so
    // CheckConnection still has to parse the text.
    proxyPortInput_ = Input(lyr::input_view::single_line, lyr::input_content::digits, 5);
    proxyUserText_ = SettingsLabel("proxy_user");
    proxyUserInput_ = Input(lyr::input_view::single_line, lyr::input_content::any, 100);
    proxyPassText_ = SettingsLabel("proxy_pass");
    proxyPassInput_ = Input(lyr::input_view::password, lyr::input_content::any, 100);
    // The toolkit does not group radios: each click turns the other one over.
    autoNetSpeedRadio_ = Toggle("auto_determine_network_speed", lyr::button_view::radio, [this] {
        // The other radio gets the opposite of the clicked one's present state. UpdateSpeedInputs
        // reads the manual radio and so has to come after it has been turned.
        manualNetSpeedRadio_->turn(!autoNetSpeedRadio_->turned());
        UpdateSpeedInputs();
    });
    manualNetSpeedRadio_ = Toggle("set_network_speed_manual", lyr::button_view::radio, [this] {
        autoNetSpeedRadio_->turn(!manualNetSpeedRadio_->turned());
        UpdateSpeedInputs();
    });
    inputSpeedText_ = SettingsLabel("input_network_speed");
    inputSpeedInput_ = Input(lyr::input_view::single_line, lyr::input_content::digits, 10);
    outputSpeedText_ = SettingsLabel("output_network_speed");
    outputSpeedInput_ = Input(lyr::input_view::single_line, lyr::input_content::digits, 10);
    determineSpeedButton_ = Toggle("determine_network_speed", lyr::button_view::text, [this] { DetermineSpeedNow(); });
    checkConnectivityButton_ = Toggle("check_connectivity", lyr::button_view::text, [this] { CheckConnectivityNow(); });

    // preferences
    showTimerSwitch_ = Toggle("show_timer", lyr::button_view::switcher);
    autoAnswerSwitch_ = Toggle("auto_answer", lyr::button_view::switcher);
    autoConnectSwitch_ = Toggle("auto_connect_to_conference", lyr::button_view::switcher);
    showAvatarsSwitch_ = Toggle("show_avatars", lyr::button_view::switcher);
    requestTurnCamMicSwitch_ = Toggle("request_turn_cam_mic", lyr::button_view::switcher);
    languageText_ = SettingsLabel("language");
    languageSelect_ = Select();
    autoStartSwitch_ = Toggle("auto_start_app", lyr::button_view::switcher);
    hideToTraySwitch_ = Toggle("hide_to_tray", lyr::button_view::switcher);
    accentuateSpeakerSwitch_ = Toggle("accentuate_speaker", lyr::button_view::switcher);
    useDemonstrationWindowSwitch_ = Toggle("use_demonstration_window", lyr::button_view::switcher);
    // The first member of each entry is the item's id, not its position, so the order of the
    // languages can change without changing the ids.
    languageSelect_->set_items({{40, lyr::locale("settings", "lang_en")},
                                {135, lyr::locale("settings", "lang_ru")},
                                {81, lyr::locale("settings", "lang_kz")}});

    // record
    recordPathText_ = SettingsLabel("record_path");
    recordPathInput_ = Input(lyr::input_view::single_line, lyr::input_content::any, 1000);
    recordPathButton_ = std::make_shared<lyr::button>("...", [this] { SelectPath(); }, "button", nullptr);
    onlyMP3Switch_ = Toggle("only_mp3_sound", lyr::button_view::switcher);

    // The inputs are bound to members of this dialog. The texts set from here on reach those
    // values, including the ones LoadStoredChoices sets below.
    Bind(userNameInput_, userNameValue_, true);
    Bind(userLoginInput_, userLoginValue_, true);
    // Passwords are kept as typed: blanks at their ends are part of them.
    Bind(userPasswordInput_, userPasswordValue_, false);
    Bind(userPasswordConfirmInput_, userPasswordConfirmValue_, false);
    Bind(serverInput_, serverValue_, true);
    Bind(loginInput_, loginValue_, true);
    Bind(passwordInput_, passwordValue_, false);
    Bind(spnInput_, spnValue_, true);
    Bind(proxyAddressInput_, proxyAddressValue_, true);
    Bind(proxyPortInput_, proxyPortValue_, true);
    Bind(proxyUserInput_, proxyUserValue_, true);
    Bind(proxyPassInput_, proxyPassValue_, false);
    Bind(inputSpeedInput_, inputSpeedValue_, false);
    Bind(outputSpeedInput_, outputSpeedValue_, false);
    Bind(recordPathInput_, recordPathValue_, false);

    // Comes last because it uses the controls built above, and it leaves each bound value empty,
    // that is, untouched.
    LoadStoredChoices();
}

SettingsDialog::~SettingsDialog()
{
    // Has to be first: destroying the window below can run its close callback, and the expired
    // token keeps that from calling Closed on an object being destroyed. A message box answered
    // later is held off in the same way.
    alive_.reset();
    // The timer and the camera call back into this object, so both are stopped while its members
    // still exist.
    videoTimer_.stop();
    captureVideoSession_->Stop();
    rendererVideoSession_.Stop();
    microphone_.Stop();
    ringer_.Stop();
    // A window that was not opened, or has been closed already, needs no destroy.
    if (open_)
        window_->destroy();
}

// Everything a closing puts back to the stored settings: switches, radios, the language, the
// sliders, and (for an opening that does not show their section) the device choices and the
// record path, so nothing chosen before a Cancel is written by a later OK.
void SettingsDialog::LoadStoredChoices()
{
    TurnMicrophoneSwitches();
    TurnSpeedRadios();
    TurnPreferences();
    microphoneGainSlider_->set_value(lyr::config::get_int("CaptureDevices", "MicrophoneGain", 80));
    loudspeakerVolumeSlider_->set_value(lyr::config::get_int("AudioRenderer", "Volume", 100));
    // The ringer is given the volume directly, so it matches the slider whether or not set_value
    // runs the slider's callback.
    ringer_.SetVolume(loudspeakerVolumeSlider_->get_value());
    // Emptied selects make UpdateCamera return before writing, so an OK given without a visit to
    // the section keeps the stored camera.
    cameraSelect_->set_items({});
    resolutionSelect_->set_items({});
    cameraChoices_.clear();
    microphoneSelect_->set_items({});
    loudspeakerSelect_->set_items({});
    // Runs the bound callback, which puts an empty text into recordPathValue_. The resets below
    // must therefore stay after this line, or the path would count as touched.
    recordPathInput_->set_text("");
    for (auto* value : {&userNameValue_, &userLoginValue_, &userPasswordValue_, &userPasswordConfirmValue_,
                        &serverValue_, &authTypeValue_, &loginValue_, &passwordValue_, &spnValue_, &proxyTypeValue_,
                        &proxyAddressValue_, &proxyPortValue_, &proxyUserValue_, &proxyPassValue_, &inputSpeedValue_,
                        &outputSpeedValue_, &recordPathValue_})
        value->reset();
}

void SettingsDialog::Run(SettingsSection section)
{
    // A section number out of range opens the camera section instead of leaving the window without
    // one.
    if (section < 0 || section >= kSettingsSectionCount)
        section = CameraSection;
    // The selection runs ChangeListItem, so the section is built, and its device may be started,
    // before the window itself is opened.
    sectionList_->select_item(section);
    sectionList_->update_theme(nullptr);
    window_->add_control(sectionList_, {10, 30, 200, 455});
    window_->add_control(okButton_, {470, 465, 570, 490});
    window_->add_control(cancelButton_, {590, 465, 690, 490});
    window_->set_default_push_control(okButton_);
    for (const auto& image : sectionImages_)
        image->update_theme(nullptr);
    noSignalImage_->update_theme(nullptr);
    okButton_->update_theme(nullptr);
    cancelButton_->update_theme(nullptr);
    // With the window already open, a second Run has just changed the section; init and its close
    // callback are not set up again.
    if (open_)
        return;

    // The close callback keeps this weak copy and not the token itself, which would make the
    // dialog look alive for ever.
    const std::weak_ptr<int> alive = alive_;
    if (!window_->init(lyr::locale("settings", "title"), {-1, -1, 700, 500}, kDialogStyle, [this, alive] {
            if (!alive.expired())
                Closed();
        }))
    {
        if (auto log = spdlog::get("Error"))
            log->critical("SettingsDialog :: the window cannot open: {0}", window_->get_error().str());
        // The section has already been shown at this point and its camera may be running. Closed
        // does not stop at its guard although open_ is still false, because a row is selected.
        Closed();
        return;
    }
    open_ = true;
    // Picks up a notice whose post found no window. If there was none the value is 0 and nothing
    // happens.
    if (const int notice = pendingCameraNotice_.load())
        ApplyCameraNotice(notice);
}

void SettingsDialog::OK()
{
    // A second press while the window is on its way out must not write the settings again from
    // controls that have been reset.
    if (!open_)
        return;
    // Every check first: a refused entry leaves the settings file exactly as it was.
    if (!CheckAccount() || !CheckConnection())
        return;
    // These run before the window is destroyed, because Closed empties the selects and values they
    // read.
    UpdateCamera();
    UpdateMicrophone();
    UpdateLoudspeaker();
    UpdateAccount();
    UpdateConnection();
    UpdatePreferences();
    UpdateRecord();
    if (auto log = spdlog::get("System"))
        log->info("SettingsDialog :: OK, settings saved");
    window_->destroy();
    // A top-level window closes later, on the event thread: the steps must have run before the
    // owner reads the settings and the device lists.
    if (open_)
        Closed();
    // Last of all, when the settings are written and the sections are closed, so the owner can act
    // on the new state at once.
    if (readyCallback_)
        readyCallback_();
}

void SettingsDialog::Cancel()
{
    // Writes nothing. The close callback given to init leads to Closed, which puts the controls
    // back to the stored settings.
    if (open_)
        window_->destroy();
}

void SettingsDialog::Closed()
{
    // Closed can be reached twice for one closing, from OK and from the window's callback. The
    // first pass clears open_ and sets the selection to -1, so the second returns here. A failed
    // opening still passes, because its row is selected.
    if (!open_ && sectionList_->selected_item() < 0)
        return;
    open_ = false;
    // All sections are hidden, not just the selected one, since hiding is what stops the camera
    // and takes the controls out. It comes before LoadStoredChoices clears the camera choices.
    for (int s = 0; s < kSettingsSectionCount; ++s)
        HideSection(s);
    // With -1 the next ShowCamera matches by the stored name again, instead of keeping a choice
    // that was cancelled.
    currentCamera_ = -1;
    currentResolution_ = -1;
    currentMicrophone_ = -1;
    currentLoudspeaker_ = -1;
    LoadStoredChoices();
    sectionList_->select_item(-1);
    ringer_.Stop();
}

void SettingsDialog::ReceiveEvents(const lyr::event& e)
{
    if (e.type != lyr::event_type::internal)
        return;
    // Placed in the owner as it opens, and centred again as the owner's size changes: the
    // preview's redraws follow, or they would keep asking for the place it had before.
    if (e.internal_event.type == lyr::internal_event_type::size_changed)
    {
        PlacePreview();
        return;
    }
    if (e.internal_event.type != lyr::internal_event_type::user_emitted)
        return;
    // In a posted event x names the kind and y carries its one number: the id of the ring, the
    // type of the camera notice or the token of the preview redraw. If ring 1 ends just as the
    // button starts ring 2, Playing(1) is false and ring 2 goes on.
    if (e.internal_event.x == UserEventId::SettingsRingEnd)
    {
        // An end posted before the button rang again belongs to the ring it replaced.
        if (ringer_.Playing(static_cast<std::uint32_t>(e.internal_event.y)))
            ringer_.Stop();
    }
    else if (e.internal_event.x == UserEventId::SettingsCameraNotice)
        ApplyCameraNotice(e.internal_event.y);
    else if (e.internal_event.x == UserEventId::SettingsPreviewRepainted)
        previewGate_.Done(e.internal_event.y);
}

void SettingsDialog::ShowSection(int section)
{
    // Has to list the same sections as HideSection: one shown here but not hidden there would stay
    // in the window after a change of row.
    switch (section)
    {
    case CameraSection: ShowCamera(); break;
    case MicrophoneSection: ShowMicrophone(); break;
    case LoudspeakerSection: ShowLoudspeaker(); break;
    case AccountSection: ShowAccount(); break;
    case ConnectionSection: ShowConnection(); break;
    case PreferencesSection: ShowPreferences(); break;
    case RecordSection: ShowRecord(); break;
    default: break;
    }
}

void SettingsDialog::HideSection(int section)
{
    switch (section)
    {
    case CameraSection: HideCamera(); break;
    case MicrophoneSection: HideMicrophone(); break;
    case LoudspeakerSection: HideLoudspeaker(); break;
    case AccountSection: HideAccount(); break;
    case ConnectionSection: HideConnection(); break;
    case PreferencesSection: HidePreferences(); break;
    case RecordSection: HideRecord(); break;
    default: break;
    }
}

void SettingsDialog::ChangeListItem(int index)
{
    // One drawing at the end: no half-switched section is ever on the screen.
    window_->disable_draw();
    // Closed selects -1 after it has hidden the sections itself, so there is nothing to switch for
    // it.
    if (index >= 0 && index < kSettingsSectionCount)
    {
        // The others are hidden before the new one is shown, because the sections share the same
        // area and a device must be let go before another section starts its own. Hiding one that
        // was not on view is expected here.
        for (int s = 0; s < kSettingsSectionCount; ++s)
            if (s != index)
                HideSection(s);
        ShowSection(index);
    }
    window_->enable_draw();
    RedrawWhole();
}

void SettingsDialog::RedrawWhole()
{
    // With a parent, the redraw uses the window's position as it is; without one, the area must
    // start at the window's own corner. A window at 100, 80 to 800, 580 is then redrawn as 0, 0,
    // 700, 500.
    const lyr::rect at = window_->position();
    if (window_->parent().lock())
        window_->redraw(at, true);
    else
        window_->redraw({0, 0, at.width(), at.height()}, true);
}

void SettingsDialog::DrawListItem(lyr::graphic& g, int item, lyr::rect r, lyr::list::item_state state)
{
    // The row number is used below as an index into two arrays without further checks.
    if (item < 0 || item >= kSettingsSectionCount)
        return;
    // A copy, because truncate_line shortens it in place to fit the row.
    std::string caption = lyr::locale("settings", kSectionKeys[static_cast<std::size_t>(item)]);
    const int border = lyr::theme_dimension("list", "border_width");
    if (state == lyr::list::item_state::active)
        g.draw_rect(r, lyr::theme_color("list", "active_item"));
    else if (state == lyr::list::item_state::selected)
        g.draw_rect(r, lyr::theme_color("list", "selected_item"));
    const lyr::font f = lyr::theme_font("list", "font");
    // The space above the caption that centres one line: a row of 48 with a font of size 16 gives
    // (48 - 16) / 2 = 16, so the text starts 16 below the top of the row.
    const int half = (r.height() - f.size) / 2;
    // The 54 is the icon's width of 48 and a gap of 6; if the icon below changes its size, this
    // has to follow.
    const lyr::rect text{r.left + border + 54, r.top + half, r.right, r.bottom + half};
    lyr::truncate_line(caption, g, f, text.right - text.left, "\u2026");
    g.draw_text(text, caption, lyr::theme_color("input", "text"), f);
    const auto& icon = sectionImages_[static_cast<std::size_t>(item)];
    // The icon is a square of 48, the same as kRowHeight, so it fills the row from top to bottom.
    const lyr::rect place{r.left, r.top, r.left + 48, r.top + 48};
    icon->set_position(place);
    icon->draw(g, place);
}

void SettingsDialog::Refuse(std::string_view key, int row, std::shared_ptr<lyr::i_control> field)
{
    // The message is answered later, when the dialog may be closed or gone. The token is tested
    // before open_, because open_ may only be read while the object exists.
    const std::weak_ptr<int> alive = alive_;
    ShowError(*messageBox_, lyr::locale("message", key), [this, alive, row, field = std::move(field)] {
        if (alive.expired() || !open_)
            return;
        // Selecting the row shows the section of the refused entry. The typed text is still there,
        // since showing it again takes the text from the optional value and not from the
        // configuration.
        sectionList_->select_item(row);
        // The section comes back with its credential inputs folded away; the input at fault
        // must be on view to be typed into.
        if (row == AccountSection && !field->showed() && !userLoginText_->showed())
            ShowChangeChandentials();
        // Likewise the folded proxy inputs of the connection section.
        if (row == ConnectionSection && !field->showed() && !proxyAddressText_->showed())
            ShowChangeProxy();
        // The focus is set last because showing the connection section focuses the server input,
        // and unfolding the proxy focuses the proxy address; either would take it from the input
        // at fault.
        window_->set_focused(field);
    });
}

} // namespace Client
