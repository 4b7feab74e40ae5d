#include "client/settings/RegistrationDialog.h"

#include "app/Logger.h"
#include "client/common/DialogStyle.h"
#include "client/settings/DialogMessage.h"
#include "client/settings/EntryText.h"
#include "toolkit/locale_selector.h"
#include "transport/ProxyConfig.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{

using Common::FetchLogger;
} // namespace

RegistrationDialog::RegistrationDialog(std::weak_ptr<lyr::window> parent, RegistrationCallback callback)
    : parent_(std::move(parent)),
      callback_(std::move(callback)),
      window_(std::make_shared<lyr::window>("window", nullptr))
{
}

RegistrationDialog::~RegistrationDialog()
{
    alive_.reset();
    if (open_)
        window_->destroy();
}

void RegistrationDialog::Run(std::string_view url, std::string_view name, std::string_view login,
                             std::string_view password)
{
    if (open_)
        return;
    window_->set_transient_for(parent_.lock(), true);

    const auto label = [](std::string_view key) {
        return std::make_shared<lyr::text>(lyr::locale("registration_dialog", key), lyr::hori_alignment::left,
                                           lyr::vert_alignment::center, "text", nullptr);
    };
    const auto entry = [](lyr::input_view view) {
        return std::make_shared<lyr::input>("", view, lyr::input_content::any, 100, "input", nullptr);
    };
    auto c = std::make_unique<Controls>();
    c->nameLabel = label("name");
    c->name = entry(lyr::input_view::single_line);
    c->loginLabel = label("login");
    c->login = entry(lyr::input_view::single_line);
    c->passwordLabel = label("password");
    // In clear: the password may be the one the client proposed, which the user has to read
    // to keep it.
    c->password = entry(lyr::input_view::single_line);
    c->confirmLabel = label("password_confirm");
    c->confirm = entry(lyr::input_view::password);
    c->ok = std::make_shared<lyr::button>(lyr::locale("button", "ok"), [this] { OK(); }, "button", nullptr);
    c->cancel = std::make_shared<lyr::button>(lyr::locale("button", "cancel"), [this] { Cancel(); }, "button", nullptr);
    if (message_)
        retiredMessage_ = std::move(message_);
    message_ = std::make_shared<lyr::message>(window_, true, nullptr);

    url_ = std::string(url);
    asked_ = false;
    registrar_ = std::make_unique<Registrar::Registrar>(Transport::LoadProxyConfig());
    registrar_->Connect(url_);
    if (!registrar_->Connected())
    {
        FetchLogger("Error")->error("RegistrationDialog :: the registration server {0} cannot be reached", url_);
        registrar_.reset();
        retired_ = std::move(c);
        if (callback_)
            callback_(RegistrationResult::NotReachable, {}, {});
        return;
    }

    window_->add_control(c->nameLabel, {10, 50, 380, 65});
    window_->add_control(c->name, {10, 70, 380, 95});
    window_->add_control(c->loginLabel, {10, 180, 120, 205});
    window_->add_control(c->login, {130, 180, 380, 205});
    window_->add_control(c->passwordLabel, {10, 215, 120, 240});
    window_->add_control(c->password, {130, 215, 380, 240});
    window_->add_control(c->confirmLabel, {10, 250, 120, 275});
    window_->add_control(c->confirm, {130, 250, 380, 275});
    window_->add_control(c->ok, {160, 355, 260, 380});
    window_->add_control(c->cancel, {280, 355, 380, 380});
    window_->set_default_push_control(c->ok);
    controls_ = std::move(c);

    const std::weak_ptr<int> alive = alive_;
    if (!window_->init(lyr::locale("registration_dialog", "title"), {-1, -1, 390, 390}, kDialogStyle, [this, alive] {
            if (!alive.expired())
                Closed();
        }))
    {
        FetchLogger("Error")->critical("RegistrationDialog :: the window cannot open: {0}", window_->get_error().str());
        registrar_.reset();
        retired_ = std::move(controls_);
        return;
    }
    open_ = true;
    controls_->name->set_text(name);
    controls_->login->set_text(login);
    controls_->password->set_text(password);
    controls_->confirm->set_text(password);
}

void RegistrationDialog::OK()
{
    if (!controls_)
        return;
    const std::string name = TrimEntry(controls_->name->text());
    const std::string login = TrimEntry(controls_->login->text());
    const std::string password = TrimEntry(controls_->password->text());
    const std::string confirm = TrimEntry(controls_->confirm->text());
    if (name.empty())
        return Refuse(lyr::locale("message", "name_empty"), controls_->name);
    if (login.empty())
        return Refuse(lyr::locale("message", "login_empty"), controls_->login);
    if (password.empty())
        return Refuse(lyr::locale("message", "password_empty"), controls_->password);
    if (confirm != password)
        return Refuse(lyr::locale("message", "password_and_confirm_not_equal"), controls_->confirm);

    // The form stays open for another try after a refused login, and a server may close the
    // connection after each answer without our side noticing before the next request: every
    // try after the first starts on a fresh connection.
    if (registrar_ && (asked_ || !registrar_->Connected()))
        registrar_->Connect(url_);
    if (!registrar_ || !registrar_->Connected())
        return Refuse(lyr::locale("message", "unspecified_error_or_not_response"), controls_->login);
    Register();
}

void RegistrationDialog::Register()
{
    if (!controls_ || !registrar_)
        return;
    asked_ = true;
    const int result = registrar_->Register(TrimEntry(controls_->name->text()), TrimEntry(controls_->login->text()),
                                            TrimEntry(controls_->password->text()));
    FetchLogger("System")->info("RegistrationDialog :: registration result {0}", result);
    const std::weak_ptr<int> alive = alive_;
    switch (result)
    {
    case Registrar::Registrar::Registered:
        message_->show(lyr::locale("message", "registration_success"), lyr::locale("message", "title_notification"),
                       lyr::message_icon::info, lyr::message_button::ok, [this, alive](lyr::message_result) {
                           if (alive.expired() || !controls_)
                               return;
                           Finish(RegistrationResult::Registered, TrimEntry(controls_->login->text()),
                                  TrimEntry(controls_->password->text()));
                       });
        return;
    case Registrar::Registrar::Duplicated:
        return Refuse(lyr::locale("message", "duplicate_credentionals"), controls_->login);
    case Registrar::Registrar::Forbidden:
        ShowError(*message_, lyr::locale("message", "registration_denied"), [this, alive] {
            if (!alive.expired() && controls_)
                Finish(RegistrationResult::Refused, {}, {});
        });
        return;
    default:
        // No answer, an answer that is not 200, or one without a result the registrar knows:
        // the account may not exist, so nothing counts as done and the user is told.
        return Refuse(lyr::locale("message", "unspecified_error_or_not_response"), controls_->login);
    }
}

void RegistrationDialog::Cancel()
{
    if (open_)
        window_->destroy();
}

void RegistrationDialog::Refuse(std::string_view text, std::shared_ptr<lyr::input> focus)
{
    const std::weak_ptr<int> alive = alive_;
    ShowError(*message_, text, [this, alive, focus = std::weak_ptr<lyr::input>(focus)] {
        if (alive.expired() || !open_)
            return;
        if (const auto input = focus.lock())
            window_->set_focused(input);
    });
}

void RegistrationDialog::Finish(RegistrationResult result, const std::string& login, const std::string& password)
{
    if (open_)
        window_->destroy();
    if (callback_)
        callback_(result, login, password);
}

void RegistrationDialog::Closed()
{
    open_ = false;
    registrar_.reset();
    retired_ = std::move(controls_);
    retiredMessage_ = std::move(message_);
}

} // namespace Client
