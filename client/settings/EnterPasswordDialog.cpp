/*
 * Asks for one password in a small window whose controls live as long as the prompt itself. Run
 * clears the input, places the controls and opens the window; OK hands the typed text to the
 * callback, and open_ follows the window through its close callback.
 */
#include "client/settings/EnterPasswordDialog.h"

#include "client/common/DialogStyle.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{
} // namespace

EnterPasswordDialog::EnterPasswordDialog(std::weak_ptr<lyr::window> parent,
                                         std::function<void(const std::string&)> callback)
    : window_(std::make_shared<lyr::window>("window", nullptr)),
      password_(std::make_shared<lyr::input>("", lyr::input_view::password, lyr::input_content::any, 100, "input",
                                             nullptr)),
      ok_(std::make_shared<lyr::button>(
          lyr::locale("button", "ok"),
          [this, callback = std::move(callback)] {
              // Copied before the window goes, so the text given to the callback no longer depends
              // on the input.
              const std::string typed = password_->text();
              window_->destroy();
              if (callback)
                  callback(typed);
          },
          "button", nullptr)),
      cancel_(std::make_shared<lyr::button>(lyr::locale("button", "cancel"), [this] { window_->destroy(); }, "button",
                                            nullptr))
{
    window_->set_transient_for(parent.lock(), true);
}

EnterPasswordDialog::~EnterPasswordDialog()
{
    // Reset first: a close callback run by destroy then finds its weak pointer expired and leaves
    // the dying prompt's open_ alone.
    alive_.reset();
    if (open_)
        window_->destroy();
}

void EnterPasswordDialog::Run()
{
    if (open_)
        return;
    password_->set_text("");
    window_->add_control(password_, {10, 50, 290, 75});
    window_->add_control(ok_, {70, 110, 170, 135});
    window_->add_control(cancel_, {190, 110, 290, 135});
    const std::weak_ptr<int> alive = alive_;
    if (!window_->init(lyr::locale("enter_password_dialog", "title"), {-1, -1, 300, 150}, kDialogStyle, [this, alive] {
            if (!alive.expired())
                open_ = false;
        }))
    {
        if (auto log = spdlog::get("Error"))
            log->critical("EnterPasswordDialog :: the window cannot open: {0}", window_->get_error().str());
        // open_ is still false here, so a later Run tries again.
        return;
    }
    open_ = true;
}

} // namespace Client
