#pragma once

// The new-account form: a display name, a login, a password and its confirmation, sent to
// the conferencing server's registration endpoint over HTTP(S). The form connects when it
// opens, checks the entries, registers, shows the outcome and tells its owner.
//
//   Run(url, ...) --> connect --> not reachable: callback(NotReachable), no window
//                             --> form --> OK: checks --> Register --> POST register_user
//        "OK"         --> notice --> window closed --> callback(Registered, login, password)
//        "duplicated" --> error, focus on the login, form stays open
//        "Forbidden"  --> error --> window closed --> callback(Refused)
//        anything else (no 200, no result, no connection) --> error, form stays open
//
// The proposed password is shown in clear so that the user can read and keep it.
//
// UI thread only: Run, the actions and the message boxes' callbacks. The connect and the
// request are synchronous and block the UI thread for at most the HTTP client's time limits.

#include "controller/Registrar.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/message.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Client
{

// The outcome the new-account form hands its owner.
enum class RegistrationResult : int
{
    Registered = 0,   // with the registered login and password
    NotReachable = 1, // the registration server could not be reached; empty texts
    Refused = 2,      // the server refuses self-registration; empty texts
};

using RegistrationCallback =
    std::function<void(RegistrationResult result, const std::string& login, const std::string& password)>;

class RegistrationDialog
{
public:
    RegistrationDialog(std::weak_ptr<lyr::window> parent, RegistrationCallback callback);
    // An open form is closed; the callback is not called.
    ~RegistrationDialog();
    RegistrationDialog(const RegistrationDialog&) = delete;
    RegistrationDialog& operator=(const RegistrationDialog&) = delete;

    // Connects to `url` ("https://host[:port]..." or "http://...") and, when connected, shows
    // the form filled with the three texts.
    void Run(std::string_view url, std::string_view name, std::string_view login, std::string_view password);
    // Checks the entries (trimmed) and registers.
    void OK();
    // Sends the registration and shows its outcome.
    void Register();
    // Closes the form; the owner hears nothing.
    void Cancel();

private:
    struct Controls
    {
        std::shared_ptr<lyr::text> nameLabel;
        std::shared_ptr<lyr::input> name;
        std::shared_ptr<lyr::text> loginLabel;
        std::shared_ptr<lyr::input> login;
        std::shared_ptr<lyr::text> passwordLabel;
        std::shared_ptr<lyr::input> password;
        std::shared_ptr<lyr::text> confirmLabel;
        std::shared_ptr<lyr::input> confirm;
        std::shared_ptr<lyr::button> ok;
        std::shared_ptr<lyr::button> cancel;
    };

    // Shows an error; when it closes the focus goes to `focus` (when the form is still open).
    void Refuse(std::string_view text, std::shared_ptr<lyr::input> focus);
    // Closes the window and hands the result to the owner.
    void Finish(RegistrationResult result, const std::string& login, const std::string& password);
    void Closed();

    std::weak_ptr<lyr::window> parent_;
    RegistrationCallback callback_;
    std::unique_ptr<Registrar::Registrar> registrar_;
    const std::shared_ptr<lyr::window> window_;
    std::unique_ptr<Controls> controls_;
    std::shared_ptr<lyr::message> message_;
    std::string url_;
    // A registration was sent on the current connection.
    bool asked_ = false;
    bool open_ = false;
    // What the last closing released: the click that closed the window may still be running
    // inside one of them, so they go only at the next closing or with the form.
    std::unique_ptr<Controls> retired_;
    std::shared_ptr<lyr::message> retiredMessage_;
    // The window's close callback and the boxes' callbacks reach the form only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Client
