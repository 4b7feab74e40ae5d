#include "client/settings/RegistrationDialog.h"

#include "app/Logger.h"
#include "client/common/DialogStyle.h"
#include "client/common/UserEvents.h"
#include "client/settings/DialogMessage.h"
#include "client/settings/EntryText.h"
#include "toolkit/locale_selector.h"
#include "transport/ProxyConfig.h"

#include <spdlog/spdlog.h>

#include <thread>

namespace Client
{

namespace
{

using Common::FetchLogger;
} // namespace

RegistrationDialog::RegistrationDialog(std::weak_ptr<lyr::window> parent, RegistrationCallback callback,
                                       NewAccountCallback newAccount)
    : parent_(std::move(parent)),
      callback_(std::move(callback)),
      newAccount_(std::move(newAccount)),
      window_(std::make_shared<lyr::window>("window", nullptr)),
      connectingBox_(parent_),
      registeringBox_(window_)
{
}

RegistrationDialog::~RegistrationDialog()
{
    alive_.reset();
    // What a worker still waiting for the server would post finds no one; it must not outlive
    // the form all the same.
    Stop();
    if (!parentSubscription_.empty())
        if (const auto parent = parent_.lock())
            parent->unsubscribe(parentSubscription_);
    if (open_)
        window_->destroy();
}

void RegistrationDialog::Run(std::string_view url, std::string_view name, std::string_view login,
                             std::string_view password)
{
    if (open_ || job_)
        return;
    url_ = std::string(url);
    name_ = std::string(name);
    login_ = std::string(login);
    password_ = std::string(password);
    asked_ = false;
    registrar_.reset();
    auto job = std::make_shared<Job>();
    job->kind = Job::Connect;
    job->registrar = std::make_shared<Registrar::Registrar>(Transport::LoadProxyConfig());
    StartJob(std::move(job), {}, {}, {});
}

void RegistrationDialog::StartJob(std::shared_ptr<Job> job, std::string name, std::string login,
                                  std::string password)
{
    const auto parent = parent_.lock();
    if (!parent)
        return;
    if (parentSubscription_.empty())
    {
        const std::weak_ptr<int> alive = alive_;
        parentSubscription_ = parent->subscribe(
            [this, alive](const lyr::event& e) {
                if (alive.expired() || e.internal_event.type != lyr::internal_event_type::user_emitted ||
                    e.internal_event.x != UserEventId::RegistrationDone)
                    return;
                JobDone(static_cast<std::uint32_t>(e.internal_event.y));
            },
            lyr::event_type::internal);
    }
    job->number = ++jobNumber_;
    job->login = login;
    job->password = password;
    job_ = job;
    // The previous worker has posted its end, or was stopped: it is over, or about to be.
    if (worker_.joinable())
        worker_.join();
    BusyBox& box = job->kind == Job::Connect ? connectingBox_ : registeringBox_;
    box.Run(lyr::locale("registration_dialog", "title"));
    box.SetProgress(lyr::locale("common", "connecting_to_server"), 0);

    // The worker holds the job (and through it the registrar) and the owner's poster, never
    // the form: whatever happens to the form meanwhile, it touches nothing of it.
    worker_ = std::thread([job = std::move(job), poster = parent->poster(), url = url_, asked = asked_,
                           name = std::move(name), login = std::move(login), password = std::move(password)] {
        auto& registrar = *job->registrar;
        bool connected = false;
        int result = Registrar::Registrar::Failed;
        if (job->kind == Job::Connect)
        {
            registrar.Connect(url);
            connected = registrar.Connected();
        }
        else
        {
            // The form stays open for another try after a refused login, and a server may
            // close the connection after each answer without our side noticing before the next
            // request: every try after the first starts on a fresh connection.
            if (asked || !registrar.Connected())
                registrar.Connect(url);
            connected = registrar.Connected();
            if (connected)
                result = registrar.Register(name, login, password);
        }
        {
            std::lock_guard lock(job->mutex);
            job->connected = connected;
            job->result = result;
            job->done = true;
        }
        poster->post(UserEventId::RegistrationDone, static_cast<std::int32_t>(job->number));
    });
}

void RegistrationDialog::JobDone(std::uint32_t number)
{
    if (!job_ || job_->number != number)
        return;
    bool connected = false;
    int result = Registrar::Registrar::Failed;
    {
        std::lock_guard lock(job_->mutex);
        if (!job_->done)
            return;
        connected = job_->connected;
        result = job_->result;
    }
    const std::shared_ptr<Job> job = std::move(job_);
    // Its last step was the post that brought us here.
    if (worker_.joinable())
        worker_.join();
    connectingBox_.End();
    registeringBox_.End();
    registrar_ = job->registrar;
    if (job->kind == Job::Connect)
    {
        if (!connected)
        {
            FetchLogger("Error")->error("RegistrationDialog :: the registration server {0} cannot be reached", url_);
            registrar_.reset();
            if (callback_)
                callback_(RegistrationResult::NotReachable, {}, {});
            return;
        }
        ShowForm();
        return;
    }
    if (!controls_ || !open_)
        return;
    if (!connected)
        return Refuse(lyr::locale("message", "unspecified_error_or_not_response"), controls_->login);
    RegisterDone(result, job->login, job->password);
}

void RegistrationDialog::ShowForm()
{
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
    c->password = entry(lyr::input_view::password);
    c->confirmLabel = label("password_confirm");
    c->confirm = entry(lyr::input_view::password);
    c->ok = std::make_shared<lyr::button>(lyr::locale("button", "ok"), [this] { OK(); }, "button", nullptr);
    c->cancel = std::make_shared<lyr::button>(lyr::locale("button", "cancel"), [this] { Cancel(); }, "button", nullptr);
    if (message_)
        retiredMessage_ = std::move(message_);
    message_ = std::make_shared<lyr::message>(window_, true, nullptr);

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
    controls_->name->set_text(name_);
    controls_->login->set_text(login_);
    controls_->password->set_text(password_);
    controls_->confirm->set_text(password_);
}

void RegistrationDialog::OK()
{
    if (!controls_ || job_)
        return;
    const std::string name = TrimEntry(controls_->name->text());
    const std::string login = TrimEntry(controls_->login->text());
    // A password is sent as typed: blanks at its ends are part of it.
    const std::string password = controls_->password->text();
    const std::string confirm = controls_->confirm->text();
    if (name.empty())
        return Refuse(lyr::locale("message", "name_empty"), controls_->name);
    if (login.empty())
        return Refuse(lyr::locale("message", "login_empty"), controls_->login);
    if (password.empty())
        return Refuse(lyr::locale("message", "password_empty"), controls_->password);
    if (confirm != password)
        return Refuse(lyr::locale("message", "password_and_confirm_not_equal"), controls_->confirm);
    if (!registrar_)
        return Refuse(lyr::locale("message", "unspecified_error_or_not_response"), controls_->login);
    Register();
}

void RegistrationDialog::Register()
{
    if (!controls_ || !registrar_ || job_)
        return;
    auto job = std::make_shared<Job>();
    job->kind = Job::Register;
    job->registrar = std::move(registrar_);
    // The worker takes `asked_` as it is now: a first request goes on the connection made at
    // the opening, every later one on a fresh connection.
    StartJob(std::move(job), TrimEntry(controls_->name->text()), TrimEntry(controls_->login->text()),
             controls_->password->text());
    asked_ = true;
}

void RegistrationDialog::RegisterDone(int result, const std::string& login, const std::string& password)
{
    FetchLogger("System")->info("RegistrationDialog :: registration result {0}", result);
    const std::weak_ptr<int> alive = alive_;
    switch (result)
    {
    case Registrar::Registrar::Registered:
        // The account exists now, and nothing but this form knows its password: the owner
        // keeps it before the notice shows, since the form or the program may end while the
        // notice is up. The form goes on with what was registered, whatever the entries show.
        if (newAccount_)
            newAccount_(login, password);
        if (alive.expired() || !controls_)
            return;
        message_->show(lyr::locale("message", "registration_success"), lyr::locale("message", "title_notification"),
                       lyr::message_icon::info, lyr::message_button::ok,
                       [this, alive, login, password](lyr::message_result) {
                           if (alive.expired() || !controls_)
                               return;
                           Finish(RegistrationResult::Registered, login, password);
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

void RegistrationDialog::Stop()
{
    if (job_)
    {
        // The worker returns at once from a cancelled connect or request.
        job_->registrar->Cancel();
        job_.reset();
        connectingBox_.End();
        registeringBox_.End();
    }
    if (worker_.joinable())
        worker_.join();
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
    // A worker still running is for a form that has gone: it is ended here.
    Stop();
    registrar_.reset();
    retired_ = std::move(controls_);
    retiredMessage_ = std::move(message_);
}

} // namespace Client
