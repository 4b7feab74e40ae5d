// Provisioning through the settings file: an account created over the server's HTTP
// registration when the server asks for credentials, and groups and conferences joined after
// every logon. Each one-shot key goes once it has been acted on.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"
#include "client/common/UserEvents.h"

#include "app/Base64.h"
#include "app/UserInfo.h"
#include "app/config.h"
#include "controller/Registrar.h"
#include "toolkit/locale_selector.h"
#include "transport/ProxyConfig.h"

#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cctype>
#include <locale>
#include <thread>

namespace Client
{

namespace
{

// Bytes of a password the client proposes; Base64 makes 24 characters of them.
constexpr std::size_t kGeneratedPasswordBytes = 18;

std::vector<std::string> SplitTrimmed(std::string_view text)
{
    const auto& classic = std::locale::classic();
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view piece = text.substr(start, end - start);
        while (!piece.empty() && std::isspace(piece.front(), classic))
            piece.remove_prefix(1);
        while (!piece.empty() && std::isspace(piece.back(), classic))
            piece.remove_suffix(1);
        pieces.emplace_back(piece);
        // A run of adjacent commas is one separator.
        start = end + 1;
        while (start < text.size() && text[start] == ',')
            ++start;
    }
    return pieces;
}

// Random bytes from the operating system's CSPRNG as Base64; empty when none can be had.
std::string GeneratePassword()
{
    std::array<unsigned char, kGeneratedPasswordBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return {};
    return Common::toBase64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

std::vector<std::pair<std::string, std::string>> JoinList(std::string_view tags, std::string_view passwords)
{
    const std::vector<std::string> tagPieces = SplitTrimmed(tags);
    const std::vector<std::string> passwordPieces = SplitTrimmed(passwords);
    std::vector<std::pair<std::string, std::string>> list;
    for (std::size_t i = 0; i < tagPieces.size(); ++i)
    {
        // An empty tag names nothing to join: no request for it.
        if (tagPieces[i].empty())
            continue;
        list.emplace_back(tagPieces[i], i < passwordPieces.size() ? passwordPieces[i] : std::string());
    }
    return list;
}

void MainFrame::AutoRegisterUser()
{
    if (auto_registration_)
        return; // one at a time: the running one answers
    auto job = std::make_shared<AutoRegistrationJob>();
    job->url = std::string(Controller::LoadSecureSetting() ? "https://" : "http://") +
               lyr::config::get_string("Connection", "Address", "");
    job->login = lyr::config::get_string("User", "RegLogin", "");
    job->password = lyr::config::get_string("User", "RegPass", "");
    if (job->password.empty())
    {
        job->password = GeneratePassword();
        if (job->password.empty())
        {
            error_log_->error("MainFrame :: AutoRegisterUser, no random bytes for a password");
            return;
        }
        // Kept where the registration reads it, the secret store, until it has been used.
        lyr::config::set_string("User", "RegPass", job->password);
    }
    job->name = lyr::config::get_string("User", "RegName", "");
    if (job->name.empty())
    {
        job->name = Common::GetSystemUserName();
        if (!job->name.empty())
            lyr::config::set_string("User", "RegName", job->name);
    }

    job->registrar = std::make_shared<Registrar::Registrar>(Transport::LoadProxyConfig());

    auto_registration_ = job;
    ShowBusy(lyr::locale("registration_dialog", "title"));
    SetBusyProgess(lyr::locale("common", "connecting_to_server"), 0);
    // The previous worker posted its end before this one could be asked for.
    if (auto_registration_worker_.joinable())
        auto_registration_worker_.join();
    // A server that does not answer must not hold the window up: the connection and the request
    // run on a worker, which holds the job and the window's poster and nothing of the window.
    auto_registration_worker_ = std::thread([job = std::move(job), poster = window_->poster()] {
        Registrar::Registrar& registrar = *job->registrar;
        registrar.Connect(job->url);
        const bool connected = registrar.Connected();
        int result = Registrar::Registrar::Failed;
        if (connected && !job->name.empty() && !job->login.empty())
            result = registrar.Register(job->name, job->login, job->password);
        {
            std::lock_guard lock(job->mutex);
            job->connected = connected;
            job->result = result;
            job->done = true;
        }
        poster->post(MyEvent::AutoRegistration, 0);
    });
}

void MainFrame::OnAutoRegistrationDone()
{
    if (!auto_registration_)
        return;
    bool connected = false;
    int result = Registrar::Registrar::Failed;
    {
        std::lock_guard lock(auto_registration_->mutex);
        if (!auto_registration_->done)
            return;
        connected = auto_registration_->connected;
        result = auto_registration_->result;
    }
    const std::shared_ptr<AutoRegistrationJob> job = std::move(auto_registration_);
    // Its last step was the post that brought us here.
    if (auto_registration_worker_.joinable())
        auto_registration_worker_.join();
    HideBusy();
    if (!connected)
    {
        ShowMessage("title_error", lyr::locale("common", "offline"), [this] { OpenSignInForm(); });
        return;
    }
    if (job->name.empty())
    {
        // Nobody to name the account after: the user completes the prefilled new-account
        // form, whose result comes back through RegistrationCallback. Nothing was sent.
        system_log_->info("MainFrame :: AutoRegisterUser, no name: new-account form");
        registration_dialog_.Run(job->url, "", job->login, job->password);
        return;
    }

    system_log_->info("MainFrame :: AutoRegisterUser, login: {0}, result: {1}", job->login, result);
    switch (result)
    {
    case Registrar::Registrar::Registered:
    {
        // Saved before the notice shows: the program may end while it is up.
        KeepNewAccount(job->login, job->password);
        const std::string login = job->login;
        const std::string password = job->password;
        message_box_->show(lyr::locale("message", "registration_success"),
                           lyr::locale("message", "title_notification"), lyr::message_icon::info,
                           lyr::message_button::ok,
                           [link = link_, login, password](lyr::message_result) {
                               link->With([&](MainFrame& frame) {
                                   frame.credentials_dialog_.login = login;
                                   frame.credentials_dialog_.password = password;
                                   frame.window_->emit_event(MyEvent::CredentialsReady, 0);
                               });
                           });
        break;
    }
    case Registrar::Registrar::Duplicated:
        ShowMessage("title_error", lyr::locale("message", "duplicate_credentionals"), [this] { OpenSignInForm(); });
        break;
    case Registrar::Registrar::Forbidden:
        ShowMessage("title_error", lyr::locale("message", "registration_denied"), [this] { OpenSignInForm(); });
        break;
    default: break;
    }
}

void MainFrame::KeepNewAccount(const std::string& login, const std::string& password)
{
    // From the server's "OK" on, the account exists with a password kept nowhere else (a
    // generated one nobody has seen). It is saved first, the password into the secret store
    // where there is one, and the file written now: a program ended without writing it (a
    // log-out's SIGTERM, a crash) still signs in with it at its next start. Only then do the
    // one-shot keys go, the password first.
    lyr::config::set_string("Credentials", "Password", password);
    lyr::config::set_string("Credentials", "Login", login);
    if (!lyr::config::save())
        error_log_->error("MainFrame :: the new account cannot be written to the settings file: {0}",
                          lyr::config::get_error().message);
    lyr::config::delete_value("User", "RegPass");
    lyr::config::delete_value("User", "RegLogin");
    lyr::config::delete_value("User", "RegName");
    if (!lyr::config::save())
        error_log_->error("MainFrame :: the settings file cannot be written: {0}", lyr::config::get_error().message);
}

void MainFrame::StopRegistrations()
{
    if (auto_registration_)
    {
        // The worker returns at once from a cancelled connect or request; its result is dropped.
        auto_registration_->registrar->Cancel();
        auto_registration_.reset();
    }
    if (auto_registration_worker_.joinable())
        auto_registration_worker_.join();
    registration_dialog_.Stop();
    credentials_dialog_.StopRegistration();
}

void MainFrame::AutoAddToGroups()
{
    for (const auto& [tag, password] : JoinList(lyr::config::get_string("User", "RegGroup", ""),
                                                lyr::config::get_string("User", "RegGroupPassword", "")))
    {
        system_log_->info("adding to group: {}, pw: {}", tag, "****");
        controller_.AddMeToGroup(tag, password);
    }
    lyr::config::delete_value("User", "RegGroup");
    lyr::config::delete_value("User", "RegGroupPassword");
}

void MainFrame::AutoAddToConferences()
{
    for (const auto& [tag, password] : JoinList(lyr::config::get_string("User", "RegConference", ""),
                                                lyr::config::get_string("User", "RegConferencePassword", "")))
    {
        system_log_->info("adding to conference: {}, pw: {}", tag, "****");
        controller_.AddMeToConference(tag, password);
    }
    lyr::config::delete_value("User", "RegConference");
    lyr::config::delete_value("User", "RegConferencePassword");
}

} // namespace Client
