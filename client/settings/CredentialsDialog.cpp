#include "client/settings/CredentialsDialog.h"

#include "app/Base64.h"
#include "app/Logger.h"
#include "app/UserInfo.h"
#include "app/config.h"
#include "client/common/DialogStyle.h"
#include "client/common/UserEvents.h"
#include "client/settings/ConnectionEntries.h"
#include "client/settings/DialogMessage.h"
#include "client/settings/EntryText.h"
#include "controller/Controller.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#ifndef TQ_HOSTED_SERVER
#define TQ_HOSTED_SERVER "cloud.tessellink.example"
#endif

namespace Client
{

namespace
{


using Common::FetchLogger;

// A password for a new account that nobody can guess: 12 bytes of the kernel's CSPRNG, as
// 16 Base64 characters. Empty (the user then types one) when the kernel cannot give them.
std::string ProposePassword()
{
    std::array<char, 12> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size())
    {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            FetchLogger("Error")->error("CredentialsDialog :: no random bytes for a proposed password: {0}",
                                std::strerror(errno));
            return {};
        }
        filled += static_cast<std::size_t>(n);
    }
    return Common::toBase64(std::string_view(bytes.data(), bytes.size()));
}

} // namespace

std::string HostedServerName()
{
    std::string name = lyr::config::get_string("Connection", "HostedServer", TQ_HOSTED_SERVER);
    // An empty name would be "contained" in every address.
    return name.empty() ? std::string(TQ_HOSTED_SERVER) : name;
}

CredentialsDialog::CredentialsDialog(std::weak_ptr<lyr::window> parent, Controller::IController& controller,
                                     std::function<void()> closeCallback)
    : parent_(std::move(parent)),
      controller_(controller),
      closeCallback_(std::move(closeCallback)),
      window_(std::make_shared<lyr::window>("window", nullptr)),
      proxyDialog_(window_, [](bool) {}),
      registrationDialog_(
          window_,
          [this](RegistrationResult result, const std::string& login, const std::string& password) {
              RegistrationEndCallback(result, login, password);
          },
          [this](const std::string& login, const std::string& password) { KeepNewAccount(login, password); })
{
}

CredentialsDialog::~CredentialsDialog()
{
    alive_.reset();
    if (open_)
        window_->destroy();
}

void CredentialsDialog::Run(bool refused)
{
    if (open_)
        return;
    accepted_ = false;
    hosted_ = HostedServerName();
    // TLS unless the user chose plain HTTP: a missing Secure means a secure link.
    localAddress_ = (Controller::LoadSecureSetting() ? "https://" : "http://") +
                    lyr::config::get_string("Connection", "Address", hosted_);
    window_->set_transient_for(parent_.lock(), true);

    const auto label = [](std::string_view key) {
        return std::make_shared<lyr::text>(lyr::locale("credentials_dialog", key), lyr::hori_alignment::left,
                                           lyr::vert_alignment::center, "text", nullptr);
    };
    auto c = std::make_unique<Controls>();
    c->cloud = std::make_shared<lyr::button>(lyr::locale("credentials_dialog", "connection_cloud"),
                                             [this] { Cloud(); }, lyr::button_view::image_with_text_right,
                                             "Connection/cloud.png", 32, "check_button_calm", nullptr);
    c->local = std::make_shared<lyr::button>(lyr::locale("credentials_dialog", "connection_local"),
                                             [this] { Local(); }, lyr::button_view::image_with_text_right,
                                             "Connection/local.png", 32, "check_button_active", nullptr);
    c->serverLabel = label("server");
    c->address = std::make_shared<lyr::input>(localAddress_, lyr::input_view::single_line, lyr::input_content::any,
                                              500, "input", nullptr);
    c->loginLabel = label("login");
    c->login = std::make_shared<lyr::input>(lyr::config::get_string("Credentials", "Login", ""),
                                            lyr::input_view::single_line, lyr::input_content::any, 100, "input",
                                            nullptr);
    c->passwordLabel = label("password");
    c->password = std::make_shared<lyr::input>(lyr::config::get_string("Credentials", "Password", ""),
                                               lyr::input_view::password, lyr::input_content::any, 100, "input",
                                               nullptr);
    c->rememberMe = std::make_shared<lyr::button>(lyr::locale("credentials_dialog", "remember_me"), [] {},
                                                  lyr::button_view::switcher, "button", nullptr);
    c->rememberMe->turn(true);
    c->proxy = std::make_shared<lyr::button>(lyr::locale("credentials_dialog", "proxy"), [this] { Proxy(); },
                                             lyr::button_view::anchor, "button", nullptr);
    c->ok = std::make_shared<lyr::button>(lyr::locale("button", "ok"), [this] { OK(); }, "button", nullptr);
    c->cancel = std::make_shared<lyr::button>(lyr::locale("button", "cancel"), [this] { Cancel(); }, "button", nullptr);
    c->registration = std::make_shared<lyr::button>(lyr::locale("credentials_dialog", "registration"),
                                                    [this] { Registration(); }, lyr::button_view::anchor, "button",
                                                    nullptr);
    if (message_)
        retiredMessage_ = std::move(message_);
    message_ = std::make_shared<lyr::message>(window_, true, nullptr);

    window_->add_control(c->cloud, {10, 50, 180, 82});
    window_->add_control(c->local, {200, 50, 380, 82});
    window_->add_control(c->serverLabel, {10, 100, 390, 115});
    window_->add_control(c->address, {10, 120, 390, 145});
    window_->add_control(c->loginLabel, {10, 165, 270, 180});
    window_->add_control(c->login, {10, 190, 270, 215});
    window_->add_control(c->passwordLabel, {10, 225, 270, 240});
    window_->add_control(c->password, {10, 250, 270, 275});
    window_->add_control(c->rememberMe, {10, 285, 300, 323});
    window_->add_control(c->proxy, {10, 330, 390, 350});
    window_->add_control(c->ok, {170, 365, 270, 390});
    window_->add_control(c->cancel, {290, 365, 390, 390});
    window_->add_control(c->registration, {10, 365, 160, 390});
    window_->set_default_push_control(c->ok);
    controls_ = std::move(c);

    const std::weak_ptr<int> alive = alive_;
    if (!window_->init(lyr::locale("credentials_dialog", "title"), {-1, -1, 400, 400}, kDialogStyle, [this, alive] {
            if (!alive.expired())
                Closed();
        }))
    {
        FetchLogger("Error")->critical("CredentialsDialog :: the window cannot open: {0}", window_->get_error().str());
        retired_ = std::move(controls_);
        return;
    }
    open_ = true;
    cloudChosen_ = false;
    if (controls_->address->text().find(hosted_) != std::string::npos)
        Cloud();
    else
        Local();
    if (refused)
    {
        controls_->password->set_text("");
        window_->set_focused(controls_->password);
    }
    else
    {
        window_->set_focused(controls_->login);
    }
}

void CredentialsDialog::Local()
{
    if (!controls_)
        return;
    controls_->cloud->update_theme_control_name("check_button_calm");
    controls_->local->update_theme_control_name("check_button_active");
    controls_->serverLabel->show();
    controls_->address->show();
    // Coming back from the cloud, the user's own server returns; a click on the chosen own
    // server keeps what the user is typing there.
    if (cloudChosen_)
        controls_->address->set_text(localAddress_);
    cloudChosen_ = false;
}

void CredentialsDialog::Cloud()
{
    if (!controls_)
        return;
    controls_->cloud->update_theme_control_name("check_button_active");
    controls_->local->update_theme_control_name("check_button_calm");
    controls_->serverLabel->hide();
    controls_->address->hide();
    // A second click on the chosen cloud must not take the hosted URL for the user's own server.
    if (!cloudChosen_)
        localAddress_ = controls_->address->text();
    controls_->address->set_text("https://" + hosted_);
    cloudChosen_ = true;
}

bool CredentialsDialog::CheckServerAddress()
{
    if (!controls_)
        return false;
    const std::string text = TrimEntry(controls_->address->text());
    if (text.empty())
    {
        Refuse(lyr::locale("message", "server_url_empty"), controls_->address);
        return false;
    }
    if (!ParseServerUrl(text))
    {
        Refuse(lyr::locale("message", "incorrect_server_url"), controls_->address);
        return false;
    }
    return true;
}

void CredentialsDialog::UpdateServerAddress()
{
    if (!controls_)
        return;
    const auto url = ParseServerUrl(TrimEntry(controls_->address->text()));
    if (!url)
        return;
    lyr::config::set_int("Connection", "Secure", url->secure ? 1 : 0);
    lyr::config::set_string("Connection", "Address", url->address);
}

void CredentialsDialog::OK()
{
    if (!controls_)
        return;
    // Every field is checked before anything is written: a refused form, cancelled after,
    // leaves the settings file and the secret store exactly as they were.
    // The login is kept and used without blanks at its ends, the same now and at every later
    // start; a password exactly as typed: blanks at its ends are part of it.
    const std::string trimmedLogin = TrimEntry(controls_->login->text());
    const std::string typedPassword = controls_->password->text();
    const bool remember = controls_->rememberMe->turned();
    if (trimmedLogin.empty())
        return Refuse(lyr::locale("message", "login_empty"), controls_->login);
    if (typedPassword.empty())
        return Refuse(lyr::locale("message", "password_empty"), controls_->password);
    if (!CheckServerAddress())
        return;

    UpdateServerAddress();
    if (remember)
    {
        lyr::config::set_string("Credentials", "Login", trimmedLogin);
        lyr::config::set_string("Credentials", "Password", typedPassword);
    }
    else
    {
        // Not remembered: nothing saved earlier may sign anyone in later, neither the login in
        // the file nor the password in the secret store.
        lyr::config::delete_value("Credentials", "Login");
        lyr::config::delete_value("Credentials", "Password");
    }
    login = trimmedLogin;
    password = typedPassword;
    Accept();
}

void CredentialsDialog::Cancel()
{
    if (open_)
        window_->destroy();
}

void CredentialsDialog::Proxy()
{
    proxyDialog_.Run();
}

void CredentialsDialog::Registration()
{
    if (!CheckServerAddress())
        return;
    // The registration connects by the scheme as the session reads it, whatever its case.
    const auto url = ParseServerUrl(TrimEntry(controls_->address->text()));
    registrationDialog_.Run(std::string(url->secure ? "https://" : "http://") + url->address,
                            Common::GetSystemUserName(), Common::GetSystemLogin(), ProposePassword());
}

void CredentialsDialog::RegistrationEndCallback(RegistrationResult result, std::string_view newLogin,
                                                std::string_view newPassword)
{
    switch (result)
    {
    case RegistrationResult::Registered:
        KeepNewAccount(newLogin, newPassword);
        Accept();
        return;
    case RegistrationResult::NotReachable:
        if (controls_)
            Refuse(lyr::locale("common", "offline"), controls_->address);
        return;
    default:
        return;
    }
}

void CredentialsDialog::KeepNewAccount(std::string_view newLogin, std::string_view newPassword)
{
    login = std::string(newLogin);
    password = std::string(newPassword);
    // Where and who, saved whatever remember me shows: the account exists nowhere else yet,
    // and its password (the one proposed here) is known to nobody. The file is written now,
    // the password into the secret store: a program ended without writing its file (a
    // log-out's SIGTERM, a crash) still signs in with the account at its next start.
    UpdateServerAddress();
    lyr::config::set_string("Credentials", "Login", newLogin);
    lyr::config::set_string("Credentials", "Password", newPassword);
    if (!lyr::config::save())
        FetchLogger("Error")->error("CredentialsDialog :: the new account cannot be written to the settings file: {0}",
                                    lyr::config::get_error().message);
}

void CredentialsDialog::StopRegistration()
{
    registrationDialog_.Stop();
}

void CredentialsDialog::Refuse(std::string_view text, std::shared_ptr<lyr::input> focus)
{
    const std::weak_ptr<int> alive = alive_;
    ShowError(*message_, text, [this, alive, focus = std::weak_ptr<lyr::input>(focus)] {
        if (alive.expired() || !open_)
            return;
        if (const auto input = focus.lock())
            window_->set_focused(input);
    });
}

void CredentialsDialog::Accept()
{
    if (const auto parent = parent_.lock())
        parent->emit_event(NewCredentials, 0);
    accepted_ = true;
    if (open_)
        window_->destroy();
}

void CredentialsDialog::Closed()
{
    open_ = false;
    // A registration under way belongs to the form; without it (the program may be ending
    // now) its worker must not run on.
    registrationDialog_.Stop();
    retired_ = std::move(controls_);
    retiredMessage_ = std::move(message_);
    if (accepted_)
        return;
    if (closeCallback_)
        closeCallback_();
}

} // namespace Client
