// The controller events about the session itself: credentials needed, the single sign-on
// steps, the logon, the server's refusals and errors, the loss of the link, proxy errors, the
// self-update, server changes, the own account, rights and the media address list.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/StartupSteps.h"
#include "app/config.h"
#include "controller/Grants.h"
#include "toolkit/locale_selector.h"
#include "toolkit/wm_tools.h"
#include "transport/ProxyConfig.h"

#include <spdlog/spdlog.h>

namespace Client
{

void MainFrame::ProcessSessionEvent(const Controller::Event& event)
{
    using E = Controller::Event;
    system_log_->debug("MainFrame::ProcessControllerEvent :: session event {0}", static_cast<int>(event.type));
    switch (event.type)
    {
    case E::AuthNeeded: OnAuthNeeded(event); break;
    case E::SSONegotiate: OnSSONegotiate(event); break;
    case E::LogonSuccess: OnLogonSuccess(); break;
    case E::ServerFull:
        error_log_->error("Server full");
        UpdateTitle("", 0);
        ShowMessage("title_error", lyr::locale("message", "server_full"), [this] { Quit(); });
        break;
    case E::Disconnected: OnDisconnected(); break;
    case E::ConnectionError: OnConnectionError(); break;
    case E::ProxyConnectError:
        ShowMessage("title_error", lyr::locale("message", "proxy_connect_error"), [this] { OpenProxyDialog(); });
        break;
    case E::ProxyAuthError:
        ShowMessage("title_error", lyr::locale("message", "proxy_auth_error"), [this] { OpenProxyDialog(); });
        break;
    case E::UpdateRequired:
        system_log_->info("Update required");
        UpdateTitle("", 0);
        // The update comes from the server that asked for it, over TLS whenever the session is.
        updater_.SetParams(controller_.GetServerAddress(), controller_.IsSecureConnection(),
                           Transport::LoadProxyConfig());
        // The new program must read the settings file this one was started with.
        updater_.SetConfigFile(SettingsFilePath());
        updater_.Do();
        break;
    case E::UpdateCompleted:
        system_log_->info("Updated success");
        if (window_open_)
            HideBusy();
        Quit();
        break;
    case E::ServerOutdated:
        error_log_->error("Server outdated");
        UpdateTitle("", 0);
        ShowMessage("title_error", lyr::locale("message", "server_outdated"), [this] { Quit(); });
        break;
    case E::ServerChanged: OnServerChanged(event); break;
    case E::UserUpdated: OnUserUpdated(event); break;
    case E::GrantsUpdated:
        system_log_->info("Grants updated");
        server_mixing_ = License::Parse(controller_.GetGrants()).used_consolidator;
        UpdateTitle("", 0);
        break;
    case E::InternalServerError:
        error_log_->error("Server internal error {0}", event.text);
        UpdateTitle("", 0);
        if (window_open_)
            HideBusy();
        ShowMessage("title_error", lyr::locale("message", "internal_server_error") + ": " + event.text);
        break;
    case E::Banned:
        error_log_->error("Server banned your IP");
        UpdateTitle("", 0);
        ShowMessage("title_error", lyr::locale("message", "you_ip_banned"), [this] { Quit(); });
        break;
    case E::MediaAddress:
        udp_tester_.AddAddress(event.text, static_cast<std::uint16_t>(event.value & 0xFFFF));
        break;
    case E::MediaAddressesDone: udp_tester_.DoTheTest(); break;
    default: break;
    }
}

void MainFrame::OnAuthNeeded(const Controller::Event& event)
{
    system_log_->info("Auth needed");
    UpdateTitle("", 0);
    switch (event.value)
    {
    case 0:
        // No server configured: the user has to say where and who.
        CancelReconnect();
        OpenSignInForm();
        break;
    case 1:
        CancelReconnect();
        ShowMessage("title_error", lyr::locale("message", "invalid_credentionals"), [this] { OpenSignInForm(true); });
        break;
    case 2:
        CancelReconnect();
        if (!lyr::config::get_string("User", "RegLogin", "").empty())
            AutoRegisterUser(); // the registration keys go once it has succeeded
        else
            OpenSignInForm();
        break;
    default: break;
    }
}

void MainFrame::OnSSONegotiate(const Controller::Event& event)
{
    switch (event.value)
    {
    case 2: // continue: the next client step with the server's token
    {
        if (sso_steps_ == 0)
        {
            sso_spn_ = lyr::config::get_string("Credentials", "SPN", kDefaultSpn);
            sso_service_ = HostBasedServiceName(sso_spn_);
        }
        // The step may wait for the KDC (for the service's ticket): on a thread of its own.
        auto job = std::make_shared<SsoStepJob>();
        const bool started =
            sso_.Step(sso_service_, event.text, [job, poster = window_->poster()](const Auth::ClientNegotiation::Result& result) {
                {
                    std::lock_guard lock(job->mutex);
                    job->result = result;
                    job->done = true;
                }
                poster->post(MyEvent::SsoStepDone, 0);
            });
        if (!started)
        {
            // A second token while the step for the first is under way: the server's fault.
            error_log_->error("MainFrame :: Single sign-on token dropped: a step is under way, step: {0}, SPN: {1}",
                              sso_steps_, sso_spn_);
            return;
        }
        sso_step_ = std::move(job);
        system_log_->trace("MainFrame :: SSO Negotiate step {0} under way, SPN: {1}", sso_steps_, sso_spn_);
        break;
    }
    case 3: // failed on the server
        error_log_->error("SSO Negotiate error on server: error: {}, err_code: {:#x}", event.text,
                          event.device.device_id);
        ShowSSOError(event.text, event.device.device_id);
        ResetSso();
        break;
    case 1: // established
        system_log_->info("SSO Negotiate Established, step: {}, SPN: {}", sso_steps_, sso_spn_);
        ResetSso();
        break;
    default: break;
    }
}

void MainFrame::OnSsoStepDone()
{
    if (!sso_step_)
        return; // dropped since
    Auth::ClientNegotiation::Result result;
    {
        std::lock_guard lock(sso_step_->mutex);
        if (!sso_step_->done)
            return; // an earlier step's post
        result = std::move(sso_step_->result);
    }
    sso_step_.reset();
    if (!result.ok)
    {
        // A missing or expired ticket ends here, before anything reaches the server.
        error_log_->error("MainFrame :: Single sign-on failed: {0}, code: {1:#x}, SPN: {2}", result.error,
                          result.error_code, sso_spn_);
        ShowSSOError(result.error, result.error_code);
        return;
    }
    system_log_->trace("MainFrame :: SSO Negotiate step: {0}, SPN: {1}", sso_steps_, sso_spn_);
    controller_.SSONegotiateRequest(static_cast<std::uint32_t>(sso_steps_), sso_steps_ == 0 ? sso_spn_ : "",
                                    result.token_b64);
    ++sso_steps_;
}

void MainFrame::ResetSso()
{
    sso_.Reset();
    sso_step_.reset();
    sso_steps_ = 0;
}

void MainFrame::OnLogonSuccess()
{
    system_log_->info("Logon success");
    Common::StartupStep("logon answered");
    // The link holds again: a later loss waits the shortest time, and a reconnection still
    // waiting (for a link this logon replaced) is not wanted any more.
    backoff_.Reset();
    CancelReconnect();

    if (tray_icon_)
    {
        tray_icon_->change_icon("active_icon.png");
        tray_icon_->change_tip(lyr::locale("client", "title") + "(" + controller_.GetServerName() + ")");
    }
    SetStanbyMode();
    AutoAddToGroups();
    AutoAddToConferences();
    media_over_tcp_ = false;
    server_mixing_ = License::Parse(controller_.GetGrants()).used_consolidator;
    DetermineNetSpeed(false);
    CheckConnectivity(false);
    storage_.SetMyClientId(controller_.GetMyClientId());
    controller_.LoadMessages(static_cast<std::uint64_t>(storage_.GetLastMessageDT()));
    controller_.DeliveryMessages(storage_.GetUndeliveredMessages());
    UpdateTitle("", 0);

    const std::uint32_t server_limit = controller_.GetMaxOutputBitrate();
    if (server_limit != 0 &&
        static_cast<std::int64_t>(server_limit) < lyr::config::get_int("User", "MaxOutputBitrate", 2048))
        lyr::config::set_int("User", "MaxOutputBitrate", static_cast<int>(server_limit));

    signed_in_ = true;
    controller_.UpdateGroupList();
    controller_.UpdateContactList();
    controller_.UpdateConferencesList();
    if (lyr::config::get_int("User", "FirstRun", 1) != 0)
        lyr::config::set_int("User", "FirstRun", 0);
    // A conference named before the session was ready (a link, a second start) is joined now.
    std::string pending;
    {
        std::lock_guard lock(texts_mutex_);
        pending.swap(pending_conference_);
    }
    if (!pending.empty())
        JoinNamedConference(pending);
    lyr::set_cursor(window_->context(), lyr::cursor::arrow);
}

void MainFrame::OnDisconnected()
{
    if (signed_in_)
    {
        error_log_->warn("Client is disconnected");
        UpdateTitle(lyr::locale("common", "offline"), 0);
        if (tray_icon_)
            tray_icon_->change_icon("inactive_icon.png");
        storage_.SetMyClientId(0);
        signed_in_ = false;
        media_over_tcp_ = false;
        server_mixing_ = false;
        // The conference cannot go on without its link: its sessions are released and the
        // window goes back to standby (the controller raises ConferenceLeft in any case).
        if (conferencing_ || controller_.GetState() == Controller::State::Conferencing)
            DisconnectFromConference();
        renderers_box_.Update();
    }
    UpdateTitle("", 0);
    // The controller never reconnects by itself; the wait grows while the server stays away.
    ScheduleReconnect();
}

void MainFrame::OnConnectionError()
{
    controller_.Disconnect();
    UpdateTitle("", 0);
    // An error need not bring a close (a connection that never opened has none to report):
    // the reconnection is asked for here, and a close that does follow joins it.
    ScheduleReconnect();
}

void MainFrame::OnServerChanged(const Controller::Event& event)
{
    error_log_->error("MainFrame :: Server changed, address: {0}, TLS: {1}", event.text, event.value != 0);
    // The controller holds the new address and TLS flag; the next connections of this run use
    // them. The settings keep what the user chose: a server (or whoever speaks for it on a
    // plain link) cannot rewrite where the client signs in next time, nor turn TLS off.
    server_changed_ = true;
}

void MainFrame::OnUserUpdated(const Controller::Event& event)
{
    // Our own account's update (actions 1 and 2) is the settings window's account section's.
    switch (event.value)
    {
    case 2:
    case 3: OnAccountUpdated(event.value); break;
    case 1:
        if (event.device.ord == 1 || event.device.ord == 2)
            OnAccountUpdated(1);
        break;
    default: break;
    }
}

void MainFrame::ShowMessage(std::string_view title_key, std::string_view text, std::function<void()> then)
{
    message_box_->show(text, lyr::locale("message", title_key), lyr::message_icon::alert, lyr::message_button::ok,
                       [link = link_, then = std::move(then)](lyr::message_result) {
                           if (then)
                               link->With([&](MainFrame&) { then(); });
                       });
}

void MainFrame::Quit()
{
    exit_requested_ = true;
    window_->destroy();
}

void MainFrame::OpenSignInForm(bool refused)
{
    system_log_->info("MainFrame :: Sign-in form");
    credentials_dialog_.Run(refused);
}

void MainFrame::OpenProxyDialog()
{
    system_log_->info("MainFrame :: Proxy dialog");
    proxy_dialog_.Run();
}

} // namespace Client
