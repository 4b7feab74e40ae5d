// Bringing the running program in line with the settings the settings window saved, opening
// the server's user manual, and the restart a language change needs.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "app/config_impl_ini.h"
#include "client/common/UserLocale.h"
#include "toolkit/locale_selector.h"
#include "toolkit/locale_type.h"
#include "toolkit/uri_tools.h"

#include <spdlog/spdlog.h>

#include <spawn.h>

#include <algorithm>
#include <vector>

extern char** environ;

namespace Client
{

namespace
{

// Whether starting the device the settings name would start another one than `running`: the
// one named (by name or system id), else the first of the list, as the start does. A name
// that is unset or no longer listed is no reason to stop a device that would be chosen again.
bool ChoosesAnother(const std::vector<Device>& list, std::string_view saved, std::string_view running)
{
    if (list.empty() || saved == running)
        return false;
    const auto named = std::find_if(list.begin(), list.end(), [&](const Device& d) { return d == saved; });
    return (named != list.end() ? named->name : list.front().name) != running;
}

std::vector<std::string_view> SplitAtColons(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            return parts;
        start = colon + 1;
    }
}

} // namespace

std::string ManualUrl(std::string_view server_address, bool secure, std::string_view language)
{
    std::string_view address = server_address;
    const std::vector<std::string_view> parts = SplitAtColons(server_address);
    // Host and a standard port: the manual is published on the host itself. Anything else
    // (another port, an IPv6 address with its colons) is used whole.
    if (parts.size() == 2 && (parts[1] == "5060" || parts[1] == "80" || parts[1] == "443"))
        address = parts[0];
    return std::string(secure ? "https://" : "http://") + std::string(address) + "/doc/client_manual_" +
           std::string(language) + ".pdf";
}

void MainFrame::SettingsReadyCallback()
{
    if (controller_.GetState() == Controller::State::Conferencing)
    {
        // Another camera or microphone chosen: the running one is stopped and the chosen one
        // started in its place; the same device takes the new values while it runs.
        if (CameraSession())
        {
            // The screen entry at the end of the list is no camera.
            const std::vector<Device> cameras(cameras_.begin(), cameras_.empty() ? cameras_.end() : cameras_.end() - 1);
            if (ChoosesAnother(cameras, lyr::config::get_string("CaptureDevices", "CameraName", ""),
                               CameraSession()->GetName()))
            {
                StopCamera();
                StartCamera();
            }
            else
            {
                const auto resolution =
                    static_cast<unsigned int>(lyr::config::get_int("CaptureDevices", "CameraResolution", 0));
                if (CameraSession()->GetResolution() != resolution)
                {
                    ChangeCaptureResolution(*CameraSession(), resolution);
                    UpdateOutputBitrates();
                }
            }
        }
        if (MicrophoneSession())
        {
            if (ChoosesAnother(microphones_, lyr::config::get_string("CaptureDevices", "MicrophoneName", ""),
                               MicrophoneSession()->GetName()))
            {
                StopMicrophone();
                StartMicrophone();
            }
            else
            {
                MicrophoneSession()->SetGain(
                    static_cast<unsigned short>(lyr::config::get_int("CaptureDevices", "MicrophoneGain", 80)));
                MicrophoneSession()->EnableAEC(lyr::config::get_int("CaptureDevices", "MicrophoneAEC", 1) != 0);
                MicrophoneSession()->EnableNS(lyr::config::get_int("CaptureDevices", "MicrophoneNS", 1) != 0);
                MicrophoneSession()->EnableAGC(lyr::config::get_int("CaptureDevices", "MicrophoneAGC", 1) != 0);
            }
        }
    }

    UpdateLoudspeakerDevice();

    // Did anything the sign-in uses change? The first difference decides. After a server
    // change the controller names the server's address, so the setting is compared with what
    // it was at the last connection instead.
    const std::string address = lyr::config::get_string("Connection", "Address", "");
    const bool sso = lyr::config::get_int("Credentials", "SSO", 0) != 0;
    const Transport::ProxyConfig& proxy = controller_.GetProxyConfig();
    // A single sign-on session holds no login or password: the saved ones are not in use.
    const bool compareCredentials = !(sso && controller_.GetSSOMode());
    const bool changed =
        address != (server_changed_ ? configured_address_ : controller_.GetServerAddress()) ||
        sso != controller_.GetSSOMode() ||
        (compareCredentials &&
         (lyr::config::get_string("Credentials", "Login", "") != controller_.GetLogin() ||
          lyr::config::get_string("Credentials", "Password", "") != controller_.GetPassword())) ||
        lyr::config::get_string("Credentials", "SPN", kDefaultSpn) != sso_spn_ ||
        lyr::config::get_int("Connection", "ProxyType", 0) != proxy.type ||
        lyr::config::get_string("Connection", "ProxyAddress", "") != proxy.address ||
        lyr::config::get_int("Connection", "ProxyPort", 0) != static_cast<int>(proxy.port) ||
        lyr::config::get_string("Connection", "ProxyUser", "") != proxy.user ||
        lyr::config::get_string("Connection", "ProxyPass", "") != proxy.password;
    if (changed)
    {
        system_log_->info("MainFrame :: Sign-in settings changed: signing in again");
        const std::string offline = lyr::locale("common", "offline");
        UpdateTitle(offline, 0);
        if (tray_icon_)
        {
            tray_icon_->change_icon("inactive_icon.png");
            tray_icon_->change_tip(lyr::locale("client", "title") + "(" + offline + ")");
        }
        credentials_dialog_.login = lyr::config::get_string("Credentials", "Login", "");
        credentials_dialog_.password = lyr::config::get_string("Credentials", "Password", "");
        sso_spn_ = lyr::config::get_string("Credentials", "SPN", kDefaultSpn);
        window_->emit_event(MyEvent::CredentialsReady, 1);
    }

    const auto locale = lyr::get_locale();
    if (locale && StoredLocale() != locale->get_type())
    {
        message_box_->show(lyr::locale("message", "app_need_restart"), lyr::locale("message", "title_notification"),
                           lyr::message_icon::alert, lyr::message_button::ok, [link = link_](lyr::message_result) {
                               link->With([](MainFrame& frame) { frame.Restart(); });
                           });
    }
    // The timer follows [User] ShowTimer at once; a conference with a time limit keeps its
    // bar, which ends the conference at the limit.
    if (conference_)
    {
        if (lyr::config::get_int("User", "ShowTimer", 1) != 0)
            conference_->RunTimer(static_cast<std::uint64_t>(conference_time_limit_), list_panel_.Right(),
                                  toolbar_.Bottom(), ContentPanelLeft());
        else if (conference_time_limit_ == 0)
            conference_->EndTimer();
    }
}

std::string MainFrame::SettingsFilePath()
{
    if (const auto store = std::dynamic_pointer_cast<lyr::config::config_impl_ini>(lyr::config::instance()))
        return store->path();
    return {};
}

void MainFrame::Restart()
{
    // The new process reads the settings file at its start: it must hold the new language.
    // Reopening the file writes it, once no one holds the store any more; what this process
    // writes at its exit is then what it reads back now, the new choices.
    std::string path = SettingsFilePath();
    if (!path.empty())
        lyr::config::use_ini_file(path);

    std::string program = get_path();
    if (!program.empty())
    {
        // The new process reads the same settings file, whichever this one was started with.
        std::string config = "/config";
        std::string argument = "/restart";
        char* with_file[] = {program.data(), config.data(), path.data(), argument.data(), nullptr};
        char* plain[] = {program.data(), argument.data(), nullptr};
        char** argv = path.empty() ? plain : with_file;
        pid_t pid = 0;
        // Directly, never through a shell; the new process waits for this one's marker.
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            error_log_->error("MainFrame :: Restart, {0} could not be started", program);
    }
    Quit();
}

void MainFrame::ShowHelp()
{
    const auto locale = lyr::get_locale();
    const std::string_view language = locale ? lyr::str(locale->get_type()) : std::string_view("eng");
    const std::string url = ManualUrl(controller_.GetServerAddress(), controller_.IsSecureConnection(), language);
    system_log_->info("MainFrame :: ShowHelp, {0}", url);
    if (!lyr::open_uri(url))
        error_log_->critical("MainFrame :: Can't open documentation");
}

} // namespace Client
