// Opening the settings window and what the main window does for its account section when the
// server answers an account update.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

SettingsDialog& MainFrame::Settings()
{
    if (!settings_dialog_)
        settings_dialog_ = std::make_unique<SettingsDialog>(
            window_, controller_, cameras_, microphones_, loudspeakers_,
            [link = link_](bool force) { link->With([force](MainFrame& frame) { frame.DetermineNetSpeed(force); }); },
            [link = link_](bool report) { link->With([report](MainFrame& frame) { frame.CheckConnectivity(report); }); },
            [link = link_] { link->With([](MainFrame& frame) { frame.SettingsReadyCallback(); }); });
    return *settings_dialog_;
}

void MainFrame::OpenSettings(SettingsSection section)
{
    system_log_->info("MainFrame :: OpenSettings, section: {0}", static_cast<int>(section));
    Settings().Run(section);
}

void MainFrame::OnAccountUpdated(int result)
{
    system_log_->info("MainFrame :: Account update answered, result: {0}", result);
    switch (result)
    {
    case 1:
    {
        // The server took the login and password the settings window sent: they sign in from
        // now on, and the next change is sent with them. The session and the settings take
        // them in one step on this thread, so the settings window's OK never finds the two
        // apart and signs in again with what the server no longer accepts.
        // A session without a login (single sign-on) sent none: nothing to take over.
        // Only the settings window sends an account update, so it is there when one is answered.
        const std::string login = settings_dialog_ ? settings_dialog_->SentLogin() : std::string();
        const std::string password = settings_dialog_ ? settings_dialog_->SentPassword() : std::string();
        if (!login.empty())
        {
            controller_.SetCredentials(login, password);
            lyr::config::set_string("Credentials", "Login", login);
            lyr::config::set_string("Credentials", "Password", password);
        }
        UpdateTitle("", 0);
        break;
    }
    case 2:
        if (settings_dialog_)
            settings_dialog_->ResetUserName();
        ShowMessage("title_error", lyr::locale("message", "duplicate_name"),
                    [this] { OpenSettings(AccountSection); });
        break;
    case 3:
        if (settings_dialog_)
            settings_dialog_->ResetUserLogin();
        ShowMessage("title_error", lyr::locale("message", "duplicate_credentionals"),
                    [this] { OpenSettings(AccountSection); });
        break;
    default: break;
    }
}

} // namespace Client
