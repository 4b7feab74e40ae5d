/*
 * Lets the user choose how connections reach the network and keeps the choice in the settings. Run
 * builds fresh controls, opens the window and then fills them; OK and Cancel set result_ and
 * destroy the window, while the report to the owner comes from Closed, which the window's close
 * callback runs. controls_ is set only from Run until the closing, so OK and the three type
 * actions test it before they touch a control.
 */
#include "client/settings/ProxyDialog.h"

#include "app/config.h"
#include "client/common/DialogStyle.h"
#include "client/settings/ConnectionEntries.h"
#include "client/settings/DialogMessage.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>

namespace Client
{

ProxyDialog::ProxyDialog(std::weak_ptr<lyr::window> parent, std::function<void(bool)> resultCallback)
    : parent_(std::move(parent)),
      resultCallback_(std::move(resultCallback)),
      window_(std::make_shared<lyr::window>("window", nullptr))
{
}

ProxyDialog::~ProxyDialog()
{
    // Expires the weak pointer held by the close callback before destroy can run it, so Closed is
    // not entered and resultCallback_ hears nothing.
    alive_.reset();
    if (open_)
        window_->destroy();
}

void ProxyDialog::Run()
{
    // A second Run while the dialog is open changes nothing, so entries already typed are not
    // overwritten from the settings.
    if (open_)
        return;
    window_->set_transient_for(parent_.lock(), true);

    auto c = std::make_unique<Controls>();
    c->none = std::make_shared<lyr::button>(lyr::locale("settings", "proxy_none"), [this] { SetProxyTypeNone(); },
                                            lyr::button_view::radio, "button", nullptr);
    c->http = std::make_shared<lyr::button>(lyr::locale("settings", "proxy_http"), [this] { SetProxyTypeHttp(); },
                                            lyr::button_view::radio, "button", nullptr);
    c->socks = std::make_shared<lyr::button>(lyr::locale("settings", "proxy_socks"), [this] { SetProxyTypeSocks(); },
                                             lyr::button_view::radio, "button", nullptr);
    const auto label = [](std::string_view key) {
        return std::make_shared<lyr::text>(lyr::locale("settings", key), lyr::hori_alignment::left,
                                           lyr::vert_alignment::center, "text", nullptr);
    };
    c->addressLabel = label("proxy_addr");
    c->address = std::make_shared<lyr::input>("", lyr::input_view::single_line, lyr::input_content::any, 100, "input",
                                              nullptr);
    c->portLabel = label("proxy_port");
    c->port = std::make_shared<lyr::input>("", lyr::input_view::single_line, lyr::input_content::digits, 5, "input",
                                           nullptr);
    c->userLabel = label("proxy_user");
    c->user = std::make_shared<lyr::input>("", lyr::input_view::single_line, lyr::input_content::any, 100, "input",
                                           nullptr);
    c->passwordLabel = label("proxy_pass");
    c->password = std::make_shared<lyr::input>("", lyr::input_view::password, lyr::input_content::any, 100, "input",
                                               nullptr);
    c->ok = std::make_shared<lyr::button>(lyr::locale("button", "ok"), [this] { OK(); }, "button", nullptr);
    c->cancel = std::make_shared<lyr::button>(lyr::locale("button", "cancel"), [this] { Cancel(); }, "button", nullptr);

    window_->add_control(c->none, {10, 40, 160, 60});
    window_->add_control(c->http, {170, 40, 320, 60});
    window_->add_control(c->socks, {330, 40, 480, 60});
    // Labels as wide as the longest language needs ("Пользователь", "Пайдаланушы").
    window_->add_control(c->addressLabel, {10, 80, 125, 105});
    window_->add_control(c->address, {130, 80, 490, 105});
    window_->add_control(c->portLabel, {10, 115, 125, 140});
    window_->add_control(c->port, {130, 115, 180, 140});
    window_->add_control(c->userLabel, {10, 150, 125, 175});
    window_->add_control(c->user, {130, 150, 420, 175});
    window_->add_control(c->passwordLabel, {10, 185, 125, 210});
    window_->add_control(c->password, {130, 185, 420, 210});
    window_->add_control(c->ok, {280, 285, 380, 310});
    window_->add_control(c->cancel, {390, 285, 490, 310});
    window_->set_default_push_control(c->ok);
    controls_ = std::move(c);
    // A new box for each Run, since Closed moves the last one away together with the controls.
    message_ = std::make_shared<lyr::message>(window_, true, nullptr);

    const std::weak_ptr<int> alive = alive_;
    if (!window_->init(lyr::locale("settings", "proxy_settings"), {-1, -1, 500, 320}, kDialogStyle, [this, alive] {
            if (!alive.expired())
                Closed();
        }))
    {
        if (auto log = spdlog::get("Error"))
            log->critical("ProxyDialog :: the window cannot open: {0}", window_->get_error().str());
        // open_ is still false, so the dialog counts as closed: with controls_ empty the actions
        // do nothing, and the next Run builds everything again.
        retired_ = std::move(controls_);
        return;
    }
    open_ = true;

    // 1 turns on HTTP and 2 SOCKS; 0, a missing key or any other number selects no proxy. OK maps
    // the buttons back to the same numbers, so the two places must change together.
    const int type = lyr::config::get_int("Connection", "ProxyType", 0);
    Turn(type == 1 ? controls_->http : type == 2 ? controls_->socks : controls_->none);
    controls_->address->set_text(lyr::config::get_string("Connection", "ProxyAddress", ""));
    controls_->port->set_text(std::to_string(lyr::config::get_int("Connection", "ProxyPort", 0)));
    controls_->user->set_text(lyr::config::get_string("Connection", "ProxyUser", ""));
    controls_->password->set_text(lyr::config::get_string("Connection", "ProxyPass", ""));
}

void ProxyDialog::OK()
{
    if (!controls_)
        return;
    // One of three values comes out: SOCKS gives 2, HTTP gives 1, and neither turned on gives 0.
    const int type = controls_->socks->turned() ? 2 : controls_->http->turned() ? 1 : 0;
    // A port the transport could never use is refused here, before anything is saved, rather
    // than written and found wrong at the next connection. Without a proxy the port is unused
    // and 0 (the unset value) is fine.
    const std::optional<int> port = ParseProxyPort(controls_->port->text(), type);
    if (!port)
    {
        // The box's callback may run when the form has gone: `alive` covers a destroyed dialog,
        // controls_ one that was closed meanwhile and has no port input left to focus.
        const std::weak_ptr<int> alive = alive_;
        ShowError(*message_, lyr::locale("message", "proxy_port_incorrect"), [this, alive] {
            if (!alive.expired() && controls_)
                window_->set_focused(controls_->port);
        });
        return;
    }

    // The result and the five keys are set before destroy, because Closed passes result_ on: an
    // owner that reads the settings in its callback finds the new values.
    result_ = true;
    lyr::config::set_int("Connection", "ProxyType", type);
    lyr::config::set_string("Connection", "ProxyAddress", controls_->address->text());
    lyr::config::set_int("Connection", "ProxyPort", *port);
    lyr::config::set_string("Connection", "ProxyUser", controls_->user->text());
    lyr::config::set_string("Connection", "ProxyPass", controls_->password->text());
    window_->destroy();
}

void ProxyDialog::Cancel()
{
    result_ = false;
    if (open_)
        window_->destroy();
}

void ProxyDialog::End()
{
    if (open_)
        window_->destroy();
}

void ProxyDialog::SetProxyTypeNone()
{
    if (controls_)
        Turn(controls_->none);
}

void ProxyDialog::SetProxyTypeHttp()
{
    if (controls_)
        Turn(controls_->http);
}

void ProxyDialog::SetProxyTypeSocks()
{
    if (controls_)
        Turn(controls_->socks);
}

// Makes the three buttons exclusive by comparing pointers: with `on` as http, none and socks are
// turned off and http on. `on` must be one of the three, or all end up off, and controls_ must be
// set, which the callers see to.
void ProxyDialog::Turn(const std::shared_ptr<lyr::button>& on)
{
    for (const auto& choice : {controls_->none, controls_->http, controls_->socks})
        choice->turn(choice == on);
}

// The state is settled before the owner is told, so a Run called from inside resultCallback_ is
// not turned away by its open_ check.
void ProxyDialog::Closed()
{
    open_ = false;
    // The move also empties controls_, which stops OK and the type actions until the next Run, and
    // the assignment frees the set kept from the closing before.
    retired_ = std::move(controls_);
    retiredMessage_ = std::move(message_);
    if (resultCallback_)
        resultCallback_(result_);
}

} // namespace Client
