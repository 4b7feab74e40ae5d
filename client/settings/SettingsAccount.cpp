// The account section: the own display name, login and password, changed on the server by one
// account update request. Nothing here is stored in the settings: once the server has accepted
// a change, the session holds the new name and the main window gives the session and the
// settings the login and password sent (the next opening shows them all).

#include "client/settings/SettingsDialog.h"

#include "app/config.h"
#include "toolkit/locale_selector.h"

namespace Client
{

void SettingsDialog::ShowAccount()
{
    for (const auto& input : {userNameInput_, userLoginInput_, userPasswordInput_, userPasswordConfirmInput_})
        input->update_theme(nullptr);
    if (!userNameValue_)
        userNameValue_ = controller_.GetMyClientName();
    if (!userLoginValue_)
        userLoginValue_ = controller_.GetLogin();
    if (!userPasswordValue_)
        userPasswordValue_ = controller_.GetPassword();
    if (!userPasswordConfirmValue_)
        userPasswordConfirmValue_ = userPasswordValue_;
    // set_text runs the change callbacks, which store the texts back: copies first.
    const std::string name = *userNameValue_, login = *userLoginValue_, password = *userPasswordValue_,
                      confirm = *userPasswordConfirmValue_;
    userNameInput_->set_text(name);
    userLoginInput_->set_text(login);
    userPasswordInput_->set_text(password);
    userPasswordConfirmInput_->set_text(confirm);

    window_->add_control(userNameText_, {210, 30, 690, 45});
    window_->add_control(userNameInput_, {210, 55, 690, 80});
    // The login and password open right under the name, their labels as wide as the longest
    // of the languages needs ("Құпиясөзді қайталаңыз").
    window_->add_control(showChangeCredentialsAnchor_, {210, 100, 690, 115});
    window_->add_control(userLoginText_, {210, 130, 400, 155});
    window_->add_control(userLoginInput_, {410, 130, 690, 155});
    window_->add_control(userPasswordText_, {210, 165, 400, 190});
    window_->add_control(userPasswordInput_, {410, 165, 690, 190});
    window_->add_control(userPasswordConfirmText_, {210, 200, 400, 225});
    window_->add_control(userPasswordConfirmInput_, {410, 200, 690, 225});

    // Single sign-on holds no login or password to change: only the name is offered.
    if (lyr::config::get_int("Credentials", "SSO", 0) != 0)
        showChangeCredentialsAnchor_->disable();
    else
        showChangeCredentialsAnchor_->enable();
    window_->set_focused(userNameInput_);
    HideChandentials();
}

void SettingsDialog::HideAccount()
{
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(userNameText_),
                          std::static_pointer_cast<lyr::i_control>(userNameInput_),
                          std::static_pointer_cast<lyr::i_control>(showChangeCredentialsAnchor_),
                          std::static_pointer_cast<lyr::i_control>(userLoginText_),
                          std::static_pointer_cast<lyr::i_control>(userLoginInput_),
                          std::static_pointer_cast<lyr::i_control>(userPasswordText_),
                          std::static_pointer_cast<lyr::i_control>(userPasswordInput_),
                          std::static_pointer_cast<lyr::i_control>(userPasswordConfirmText_),
                          std::static_pointer_cast<lyr::i_control>(userPasswordConfirmInput_)})
        window_->remove_control(c);
}

std::vector<std::shared_ptr<lyr::i_control>> SettingsDialog::ChandentialControls() const
{
    return {userLoginText_,           userLoginInput_,         userPasswordText_,
            userPasswordInput_,       userPasswordConfirmText_, userPasswordConfirmInput_};
}

void SettingsDialog::HideChandentials()
{
    for (const auto& c : ChandentialControls())
        c->hide();
    showChangeCredentialsAnchor_->set_caption(lyr::locale("settings", "show_change_chandentials"));
    window_->set_focused(userNameInput_);
}

void SettingsDialog::ShowChangeChandentials()
{
    if (userLoginText_->showed())
    {
        HideChandentials();
        return;
    }
    for (const auto& c : ChandentialControls())
        c->show();
    showChangeCredentialsAnchor_->set_caption(lyr::locale("settings", "hide_change_chandentials"));
    window_->set_focused(userLoginInput_);
}

bool SettingsDialog::CheckAccount()
{
    if (userNameValue_ && *userNameValue_ != controller_.GetMyClientName() && userNameValue_->empty())
    {
        Refuse("user_name_empty", AccountSection, userNameInput_);
        return false;
    }
    if (userLoginValue_ && *userLoginValue_ != controller_.GetLogin() && userLoginValue_->empty())
    {
        Refuse("user_login_empty", AccountSection, userLoginInput_);
        return false;
    }
    if (userPasswordValue_ && *userPasswordValue_ != controller_.GetPassword())
    {
        if (userPasswordValue_->empty())
        {
            Refuse("user_password_empty", AccountSection, userPasswordInput_);
            return false;
        }
        if (*userPasswordValue_ != userPasswordConfirmValue_.value_or(""))
        {
            Refuse("user_password_not_eq_confirm", AccountSection, userPasswordConfirmInput_);
            return false;
        }
    }
    return true;
}

void SettingsDialog::UpdateAccount()
{
    const std::string name = controller_.GetMyClientName();
    const std::string login = controller_.GetLogin();
    const std::string password = controller_.GetPassword();
    const bool changed = (userNameValue_ && *userNameValue_ != name) || (userLoginValue_ && *userLoginValue_ != login) ||
                         (userPasswordValue_ && *userPasswordValue_ != password);
    if (!changed)
        return;
    // The request always carries all three; a value not loaded (reset after a refusal while
    // the section was open) goes as the session holds it, never as an unset text.
    sentLogin_ = userLoginValue_.value_or(login);
    sentPassword_ = userPasswordValue_.value_or(password);
    controller_.UserUpdate(controller_.GetMyClientId(), userNameValue_.value_or(name), "", sentLogin_, sentPassword_);
}

void SettingsDialog::ResetUserLogin()
{
    userLoginValue_.reset();
}

void SettingsDialog::ResetUserName()
{
    userNameValue_.reset();
}

} // namespace Client
