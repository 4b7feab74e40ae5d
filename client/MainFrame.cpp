#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/SrvUsrCode.h"
#include "app/TimeMeter.h"
#include "app/config.h"
#include "toolkit/locale_selector.h"
#include "toolkit/path_tools.h"

#include <spdlog/spdlog.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Client
{

namespace
{

std::string HomeFolder()
{
    // A run with a HOME of its own (a test, a sandbox, a second account) keeps its data there.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    return lyr::home_from_password_database();
}

} // namespace

std::string GetStoragePath()
{
    // The folder holds the account's messages and contacts: readable by its owner alone. An
    // existing folder is no error; a folder that cannot be made shows up when the store opens.
    const std::string root = HomeFolder() + "/.tqclient/";
    ::mkdir(root.c_str(), 0700);
    const std::string account = root + Common::SrvUsrCode();
    ::mkdir(account.c_str(), 0700);
    return account + "/";
}

std::string get_path()
{
    const std::string link = "/proc/" + std::to_string(::getpid()) + "/exe";
    char buffer[PATH_MAX] = {};
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
    if (length < 0)
    {
        if (auto log = spdlog::get("Error"))
            log->error("MainFrame :: get_path, readlink({0}) failed, errno: {1}", link, errno);
        return {};
    }
    // readlink cuts silently: a result that fills the buffer may be a cut path, and starting
    // whatever a cut path names would run another program.
    if (static_cast<size_t>(length) >= sizeof(buffer))
    {
        if (auto log = spdlog::get("Error"))
            log->error("MainFrame :: get_path, the program's path is longer than {0} bytes", PATH_MAX - 1);
        return {};
    }
    return std::string(buffer, static_cast<size_t>(length));
}

std::string HostBasedServiceName(std::string_view spn)
{
    const auto slash = spn.find('/');
    if (slash == std::string_view::npos)
        return std::string(spn);
    return std::string(spn.substr(0, slash)) + "@" + std::string(spn.substr(slash + 1));
}

void SendMyEventWithDelay(MyEvent id, int ms, const std::shared_ptr<lyr::window>& window)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // resumes after a signal
    if (window)
        window->emit_event(id, 0);
}

MainFrame::MainFrame() : MainFrame(&Common::TimeMeter::MonotonicMicroseconds) {}

MainFrame::MainFrame(Clock clock)
    : window_(std::make_shared<lyr::window>("window", nullptr)),
      link_(std::make_shared<Link>(*this)),
      message_box_(std::make_shared<lyr::message>(window_, true, nullptr)),
      menu_(std::make_shared<lyr::menu>("menu", nullptr)),
      title_progress_(std::make_shared<lyr::progress>(0, 100, 0, lyr::orientation::horizontal, "progress", nullptr)),
      volume_box_(std::make_shared<VolumeBox>(
          [this](int value, VolumeBoxMode mode, bool enabled) { VolumeBoxChangeCallback(value, mode, enabled); })),
      speed_tester_(
          lyr::get_locale(), [this](unsigned input, unsigned output) { SpeedTestCompleted(input, output); },
          [this](std::string_view text, int percent) { SetMainProgess(text, percent); }),
      udp_tester_(lyr::get_locale(), [this] { UDPTestCompleted(); }),
      loudspeaker_([this](Transport::OwnedRTPPacket& frame) { mixer_.GetSound(frame); }),
      // The playback (or watch) thread: only a post, the UI thread stops the ring.
      ringer_([window = std::weak_ptr<lyr::window>(window_)](Ringer::RingType, std::uint32_t id) {
          if (auto w = window.lock())
              w->emit_event(MyEvent::RingerEnd, static_cast<std::int32_t>(id));
      }, clock),
      // The watch thread: only a post, the UI thread acts on the time-out.
      call_timeouts_([window = std::weak_ptr<lyr::window>(window_)](CallTimeouts::Kind kind) {
          if (auto w = window.lock())
              w->emit_event(MyEvent::CallTimeOut, static_cast<std::int32_t>(kind));
      }, clock),
      mini_window_(window_),
      busy_box_(window_),
      about_dialog_(window_),
      credentials_dialog_(window_, controller_,
                          [link = link_] { link->With([](MainFrame& frame) { frame.CredentialsCloseCallback(); }); }),
      registration_dialog_(window_,
                           [link = link_](RegistrationResult result, const std::string& login,
                                          const std::string& password) {
                               link->With([&](MainFrame& frame) {
                                   frame.RegistrationCallback(static_cast<int>(result), login, password);
                               });
                           },
                           // Kept as soon as the server has made it, before the form's notice.
                           [link = link_](const std::string& login, const std::string& password) {
                               link->With([&](MainFrame& frame) { frame.KeepNewAccount(login, password); });
                           }),
      dialing_dialog_(window_, [link = link_] { link->With([](MainFrame& frame) { frame.CancelCall(); }); }),
      question_dialog_(window_,
                       [link = link_](bool yes, const QuestionSubject& subject) {
                           link->With([yes, &subject](MainFrame& frame) { frame.QuestionCall(yes, subject); });
                       }),
      conference_dialog_(window_, controller_, storage_),
      proxy_dialog_(window_,
                    [link = link_](bool ok) { link->With([ok](MainFrame& frame) { frame.ProxyReadyCallback(ok); }); }),
      contact_list_(storage_, controller_, conference_dialog_, *this),
      member_list_(storage_, controller_),
      toolbar_(window_, *this),
      list_panel_(window_, contact_list_, member_list_, *this),
      content_panel_(window_, storage_, controller_, *this),
      renderers_box_(window_, mini_window_, controller_),
      timer_bar_(window_, time_meter_,
                 [link = link_] { link->With([](MainFrame& frame) { frame.DisconnectFromConference(); }); }),
      updater_(
          lyr::get_locale(), [this] { UpdateCompleted(); },
          [this](std::string_view text, int percent) { SetMainProgess(text, percent); },
          [this](std::string_view reason) {
              // The updater's thread: the user is told on the UI thread to update by hand.
              if (!window_open_)
                  return;
              {
                  std::lock_guard lock(texts_mutex_);
                  update_refusal_ = std::string(reason);
              }
              window_->emit_event(MyEvent::UpdateRefused, 0);
          }),
      camera_on_(lyr::config::get_int("CaptureDevices", "CameraEnabled", 1) != 0),
      microphone_on_(lyr::config::get_int("CaptureDevices", "MicrophoneEnabled", 1) != 0),
      reconnect_timer_([this] { window_->emit_event(MyEvent::ReconnectDue, 0); }),
      sleeper_([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }),
      activate_handler_([this](std::string_view message) { ActivateCallback(message); })
{
    system_log_ = spdlog::get("System");
    error_log_ = spdlog::get("Error");

    window_->set_root_window(true);
    window_->set_control_callback([link = link_](lyr::window_control control, std::string& text, bool& proceed) {
        link->With([&](MainFrame& frame) { frame.WindowControlCallback(control, text, proceed); });
    });
    window_->set_min_size(kMinWidth, kMinHeight);
    // Alt+F4 and the window manager's close are the user's close: a running conference is
    // left and HideToTray obeyed, as for the caption's close button.
    window_->set_close_request_asks(true);

    menu_->set_items(MenuItems());
    window_->add_control(menu_, {0, 0, 0, 0});
    window_->add_control(volume_box_, {0, 0, 0, 0});

    controller_.SetStorage(&storage_);
    controller_.SetMemberList(&member_list_);
    controller_.SetEventHandler([this](const Controller::Event& event) { QueueControllerEvent(event); });

    // The store tells of message changes on the thread that made them, often with its lock
    // held: the unread count is taken and announced on the UI thread.
    storage_.SubscribeMessagesReceiver([window = window_](Storage::MessageAction, const std::vector<Proto::Message>&) {
        window->emit_event(MyEvent::MessagesNotice, 0);
    });

    // The loudspeaker's thread, up to its own destruction after most of the window's members:
    // the report passes through the link, cut first thing in the destructor.
    loudspeaker_.SetDeviceNotifyCallback([link = link_](std::string_view name, DeviceNotifyType type,
                                                        Proto::DeviceType device_type, unsigned int device_id, int value,
                                                        std::string_view text) {
        link->With([&](MainFrame& frame) { frame.ReceiveDeviceNotify(name, type, device_type, device_id, value, text); });
    });

    title_progress_->hide();
    // The setting names the service as "TQSRV/host"; GSSAPI takes the host-based "TQSRV@host".
    sso_spn_ = lyr::config::get_string("Credentials", "SPN", kDefaultSpn);
    sso_service_ = HostBasedServiceName(sso_spn_);
}

MainFrame::~MainFrame()
{
    // No window callback may run into a half-destroyed main window; the activation watcher is
    // joined by its own destructor, the controller logs out in its own.
    link_->Cut();
    // The window may never have closed (its display broke): no registration worker outlives us.
    StopRegistrations();
    reconnect_timer_.Stop();
    call_timeouts_.Stop();
    // The UDP test's completion reads the session's rights on the tester's thread, and the
    // controller goes before the testers: no test may still be running when it does.
    udp_tester_.Stop();
    // The speed test reports progress and its result into the texts and the window, members
    // made after it and so destroyed before it.
    speed_tester_.Stop();
    // The conference's watchdog asks the controller about the link.
    if (conference_)
        conference_->StopWatchdog();
    // The sessions go before what they point at: the microphone's echo reference is the
    // loudspeaker, the received sound goes into the mixer, the grid shows the tiles. They go
    // with their conference, which also takes the tiles off the grid and ends the timer bar's
    // run.
    renderers_box_.End();
    conference_.reset();
}

lyr::system_context& MainFrame::context()
{
    return window_->context();
}

} // namespace Client
