// Signing in and connecting: the credentials handed to the controller, every (re)connection
// with the waits between them, the loops of the dialogs the sign-in can open, and the two
// network tests that follow a logon.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "client/common/LocaleFormat.h"
#include "controller/Grants.h"
#include "toolkit/locale_selector.h"
#include "transport/ProxyConfig.h"

#include <spdlog/spdlog.h>

namespace Client
{

void MainFrame::Authorize()
{
    if (lyr::config::get_int("Credentials", "SSO", 0) != 0)
    {
        // The ticket proves who the user is: no login or password goes to the controller.
        controller_.SetSSOMode(true);
    }
    else
    {
        controller_.SetCredentials(lyr::config::get_string("Credentials", "Login", ""),
                                   lyr::config::get_string("Credentials", "Password", ""));
    }
    ControllerConnect();
}

void MainFrame::ControllerConnect()
{
    // Each link negotiates single sign-on afresh: a step still waiting for the KDC on the
    // last link's behalf reports to nobody, and does not hold the new link's first token up.
    ResetSso();
    configured_address_ = lyr::config::get_string("Connection", "Address", "");
    std::string address = configured_address_;
    // TLS unless the user chose a plain link.
    bool secure = Controller::LoadSecureSetting();
    if (server_changed_)
    {
        // The server named another address in this run; the controller keeps it, and a
        // session that was TLS stays TLS whatever the server's URL said.
        address = controller_.GetServerAddress();
        secure = secure || controller_.IsSecureConnection();
    }
    controller_.Connect(address, secure, Proto::CONNECT_REQUEST::ClientType::Default, Transport::LoadProxyConfig());
}

void MainFrame::ScheduleReconnect()
{
    // One wait at a time: the reports of one loss (an error, then its close) reconnect once.
    if (!running_ || reconnect_pending_)
        return;
    const std::chrono::milliseconds wait = backoff_.Next();
    reconnect_pending_ = true;
    system_log_->info("MainFrame :: Reconnect in {0} ms", wait.count());
    reconnect_timer_.Arm(wait);
}

void MainFrame::CancelReconnect()
{
    reconnect_pending_ = false;
    reconnect_timer_.Cancel();
}

void MainFrame::OnReconnectDue()
{
    // A wait that was cancelled after it ran out still posts; it connects nothing.
    if (!reconnect_pending_ || !running_)
        return;
    reconnect_pending_ = false;
    system_log_->info("MainFrame :: Reconnect");
    ControllerConnect();
}

void MainFrame::CredentialsCloseCallback()
{
    Quit();
}

void MainFrame::RegistrationCallback(int result, std::string_view login, std::string_view password)
{
    if (result != 0)
        return;
    // An account the settings asked for exists now (kept already when the server made it, and
    // again here for a caller that learns of it only now): it signs in.
    KeepNewAccount(std::string(login), std::string(password));
    credentials_dialog_.login = std::string(login);
    credentials_dialog_.password = std::string(password);
    window_->emit_event(MyEvent::CredentialsReady, 0);
}

void MainFrame::ShowSSOError(std::string_view text, unsigned code)
{
    const std::string message =
        FormatLocaleText(lyr::locale("message", "sso_error"), {text, static_cast<std::int64_t>(code)});
    message_box_->show(message, lyr::locale("message", "title_error"), lyr::message_icon::alert,
                       lyr::message_button::yes_no, [link = link_](lyr::message_result result) {
                           link->With([&](MainFrame& frame) {
                               if (result != lyr::message_result::yes)
                               {
                                   frame.Quit();
                                   return;
                               }
                               frame.controller_.SetCredentials(
                                   lyr::config::get_string("Credentials", "Login", ""),
                                   lyr::config::get_string("Credentials", "Password", ""));
                               frame.controller_.SetSSOMode(false);
                               frame.controller_.Disconnect();
                               // The next connection signs in with login and password.
                               frame.ScheduleReconnect();
                           });
                       });
}

void MainFrame::ProxyReadyCallback(bool ok)
{
    if (!ok)
    {
        Quit();
        return;
    }
    controller_.Disconnect();
    UpdateTitle("", 0);
    // The link may never have opened (the proxy refused it): nothing then closes to bring
    // the reconnection, so it is asked for here; a close that does come joins this one.
    ScheduleReconnect();
}

void MainFrame::CheckConnectivity(bool report)
{
    connectivity_report_ = report;
    udp_tester_.ClearAddresses();
    controller_.RequestMediaAddresses();
    UpdateTitle(lyr::locale("net_test", "checking_connectivity"), 0);
}

void MainFrame::DetermineNetSpeed(bool force)
{
    const bool automatic = lyr::config::get_int("User", "AutoDetermineNetSpeed", 1) != 0;
    const int input = lyr::config::get_int("User", "MaxInputBitrate", 0);
    const int output = lyr::config::get_int("User", "MaxOutputBitrate", 0);
    if (input != 0 && output != 0 && !force && !automatic)
    {
        controller_.SetMaxBitrate(static_cast<std::uint32_t>(input));
        return;
    }
    if (window_->state() != lyr::window_state::minimized)
        UpdateTitle(lyr::locale("common", "determine_network_speed"), 0);
    // The test logs on with the session's token: it goes to the session's server, over TLS
    // whenever the session is.
    speed_tester_.SetParams(controller_.GetServerAddress(), controller_.GetAccessToken(), Transport::LoadProxyConfig(),
                            controller_.IsSecureConnection());
    speed_tester_.DoTheTest();
}

void MainFrame::SpeedTestCompleted(unsigned input, unsigned output)
{
    // The speed tester's thread: the rates travel under the texts' mutex.
    {
        std::lock_guard lock(texts_mutex_);
        speed_input_ = input;
        speed_output_ = output;
    }
    if (window_open_)
        window_->emit_event(MyEvent::SpeedTestCompleted, 0);
}

void MainFrame::UDPTestCompleted()
{
    // The UDP tester's thread: the flag is atomic and set before the event is posted.
    const License::Grants grants = License::Parse(controller_.GetGrants());
    media_over_tcp_ = grants.tcp_media || !udp_tester_.TestPassed();
    if (window_open_)
        window_->emit_event(MyEvent::ConnectivityTestCompleted, 0);
}

} // namespace Client
