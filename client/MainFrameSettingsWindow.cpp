// Opening the settings window and what the main window does for its account section when the
// server answers an account update.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

void MainFrame::OpenSettings(SettingsSection section)
{
    system_log_->info("MainFrame :: OpenSettings, section: {0}", static_cast<int>(section));
    settings_dialog_.Run(section);
}

void MainFrame::OnAccountUpdated(int result)
{
    switch (result)
    {
    case 1:
        // The server took the new login and password: they sign in from now on.
        lyr::config::set_string("Credentials", "Login", settings_dialog_.GetLogin());
        lyr::config::set_string("Credentials", "Password", settings_dialog_.GetPassword());
        UpdateTitle("", 0);
        break;
    case 2:
        settings_dialog_.ResetUserName();
        ShowMessage("title_error", lyr::locale("message", "duplicate_name"),
                    [this] { OpenSettings(AccountSection); });
        break;
    case 3:
        settings_dialog_.ResetUserLogin();
        ShowMessage("title_error", lyr::locale("message", "duplicate_credentionals"),
                    [this] { OpenSettings(AccountSection); });
        break;
    default: break;
    }
}

} // namespace Client
