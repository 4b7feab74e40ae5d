#pragma once

// The sign-in form: the conferencing server (the hosted service or the user's own server,
// given as a URL), the login, the password and "remember me". An accepted OK writes the
// server to [Connection], keeps the login (without blanks at its ends, as it is saved) and the
// password in `login` and `password` and posts NewCredentials (4101) to the main window, which
// signs in with them. Remember me on saves [Credentials] Login and Password (the password into
// the desktop's secret store); off removes what was saved, so a shared computer keeps nothing.
// Nothing is written before every field has passed its check, and a password is never trimmed.
// From here the user also opens the proxy dialog and the new-account form; an account created
// there is kept as soon as the server has created it, and signs in once its notice is read.
// Closing the form ends a registration under way.
//
//   Run --> form (cloud | local) --> OK --> checks --> [Connection], [Credentials]
//       --> login/password kept --> 4101 posted to the parent --> window closed
//   closed without OK or registration --> close callback (the main window ends the program)
//
// UI thread only: the constructor, Run, the actions, the callbacks and the destructor.

#include "client/settings/ProxyDialog.h"
#include "client/settings/RegistrationDialog.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/message.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Controller
{
class IController;
}

namespace Client
{

// The hosted service's host name: [Connection] HostedServer, by default the one this build
// was made for.
std::string HostedServerName();

class CredentialsDialog
{
public:
    CredentialsDialog(std::weak_ptr<lyr::window> parent, Controller::IController& controller,
                      std::function<void()> closeCallback);
    // An open form is closed without running the close callback.
    ~CredentialsDialog();
    CredentialsDialog(const CredentialsDialog&) = delete;
    CredentialsDialog& operator=(const CredentialsDialog&) = delete;

    // Builds and shows the form from the settings; remember me starts on. After the server
    // refused the credentials (`refused`), the password field starts empty and has the focus,
    // so the user types the password again at once.
    void Run(bool refused = false);
    void OK();
    void Cancel();
    void Local();
    void Cloud();
    void Proxy();
    void Registration();
    // Whether the address input holds a usable server URL; a refusal is shown to the user.
    bool CheckServerAddress();
    // Writes [Connection] Secure and Address from the address input.
    void UpdateServerAddress();
    void RegistrationEndCallback(RegistrationResult result, std::string_view login, std::string_view password);
    // An account the new-account form has just created: kept at once (the server address, the
    // login, the password into the secret store; the settings file written), whatever remember
    // me shows and before its notice shows.
    void KeepNewAccount(std::string_view login, std::string_view password);
    // Ends the new-account form's worker, if one runs (see RegistrationDialog::Stop).
    void StopRegistration();

    // The login and password accepted at the last OK (the login trimmed, as remember me saves
    // it, the password as typed), or as a successful registration returned them; the main
    // window reads them on NewCredentials.
    std::string login;
    std::string password;

private:
    struct Controls
    {
        std::shared_ptr<lyr::button> cloud;
        std::shared_ptr<lyr::button> local;
        std::shared_ptr<lyr::text> serverLabel;
        std::shared_ptr<lyr::input> address;
        std::shared_ptr<lyr::text> loginLabel;
        std::shared_ptr<lyr::input> login;
        std::shared_ptr<lyr::text> passwordLabel;
        std::shared_ptr<lyr::input> password;
        std::shared_ptr<lyr::button> rememberMe;
        std::shared_ptr<lyr::button> proxy;
        std::shared_ptr<lyr::button> ok;
        std::shared_ptr<lyr::button> cancel;
        std::shared_ptr<lyr::button> registration;
    };

    // Shows an error; when it closes the focus goes to `focus` (when the form is still open).
    void Refuse(std::string_view text, std::shared_ptr<lyr::input> focus);
    // Hands the kept credentials to the main window and closes the form as accepted.
    void Accept();
    void Closed();

    std::weak_ptr<lyr::window> parent_;
    Controller::IController& controller_;
    std::function<void()> closeCallback_;
    const std::shared_ptr<lyr::window> window_;
    std::unique_ptr<Controls> controls_;
    std::shared_ptr<lyr::message> message_;
    ProxyDialog proxyDialog_;
    RegistrationDialog registrationDialog_;
    bool accepted_ = false;
    std::string localAddress_;
    std::string hosted_;
    bool cloudChosen_ = false;
    bool open_ = false;
    // What the last closing released: the click that closed the window may still be running
    // inside one of them, so they go only at the next closing or with the form.
    std::unique_ptr<Controls> retired_;
    std::shared_ptr<lyr::message> retiredMessage_;
    // The window's close callback and the boxes' callbacks reach the form only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Client
