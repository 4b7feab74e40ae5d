// The connection section: server URL, the way of signing in, the proxy and the network speed
// limits, with the buttons that start the main window's speed and connectivity tests.

#include "client/settings/SettingsDialog.h"

#include "app/config.h"
#include "client/settings/ConnectionEntries.h"
#include "controller/Controller.h"
#include "toolkit/locale_selector.h"

#include <string>

namespace Client
{


// Holds the connection entries in optional texts apart from the configuration, where an empty
// optional means not touched since the dialog was opened or reset. ShowConnection fills the empty
// ones from the configuration, and the inputs' change callbacks keep them current, so unsaved text
// survives a visit to another section. On OK, CheckConnection parses the entries first, and
// UpdateConnection writes them after the checks have passed. The pair of speed radios has no such
// optional: its state lives in the controls, and is loaded here from the configuration whenever
// the dialog's choices are reset.
void SettingsDialog::TurnSpeedRadios()
{
    // Without a stored key the speed counts as automatic.
    const bool automatic = lyr::config::get_int("User", "AutoDetermineNetSpeed", 1) != 0;
    autoNetSpeedRadio_->turn(automatic);
    manualNetSpeedRadio_->turn(!automatic);
}

void SettingsDialog::ShowConnection()
{
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(serverInput_),
                          std::static_pointer_cast<lyr::i_control>(authLPRadio_),
                          std::static_pointer_cast<lyr::i_control>(authSSORadio_),
                          std::static_pointer_cast<lyr::i_control>(loginInput_),
                          std::static_pointer_cast<lyr::i_control>(passwordInput_),
                          std::static_pointer_cast<lyr::i_control>(spnInput_),
                          std::static_pointer_cast<lyr::i_control>(showChangeProxyAnchor_),
                          std::static_pointer_cast<lyr::i_control>(proxyNoneRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxyHttpRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxySocksRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxyAddressText_),
                          std::static_pointer_cast<lyr::i_control>(proxyAddressInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyPortText_),
                          std::static_pointer_cast<lyr::i_control>(proxyPortInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyUserText_),
                          std::static_pointer_cast<lyr::i_control>(proxyUserInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyPassText_),
                          std::static_pointer_cast<lyr::i_control>(proxyPassInput_),
                          std::static_pointer_cast<lyr::i_control>(autoNetSpeedRadio_),
                          std::static_pointer_cast<lyr::i_control>(manualNetSpeedRadio_),
                          std::static_pointer_cast<lyr::i_control>(inputSpeedInput_),
                          std::static_pointer_cast<lyr::i_control>(outputSpeedInput_),
                          std::static_pointer_cast<lyr::i_control>(determineSpeedButton_),
                          std::static_pointer_cast<lyr::i_control>(checkConnectivityButton_)})
        c->update_theme(nullptr);

    if (!serverValue_)
        serverValue_ = std::string(Controller::LoadSecureSetting() ? "https://" : "http://") +
                       lyr::config::get_string("Connection", "Address", "");
    // An SSO number other than 0 selects "SSO"; 0 or no key gives "LP".
    if (!authTypeValue_)
        authTypeValue_ = lyr::config::get_int("Credentials", "SSO", 0) != 0 ? "SSO" : "LP";
    if (!loginValue_)
        loginValue_ = lyr::config::get_string("Credentials", "Login", "");
    if (!passwordValue_)
        passwordValue_ = lyr::config::get_string("Credentials", "Password", "");
    if (!spnValue_)
        spnValue_ = lyr::config::get_string("Credentials", "SPN", "");
    // Numbers are kept as their decimal text, the form the inputs deliver, so an absent key
    // appears as "0".
    if (!proxyTypeValue_)
        proxyTypeValue_ = std::to_string(lyr::config::get_int("Connection", "ProxyType", 0));
    if (!proxyAddressValue_)
        proxyAddressValue_ = lyr::config::get_string("Connection", "ProxyAddress", "");
    if (!proxyPortValue_)
        proxyPortValue_ = std::to_string(lyr::config::get_int("Connection", "ProxyPort", 0));
    if (!proxyUserValue_)
        proxyUserValue_ = lyr::config::get_string("Connection", "ProxyUser", "");
    if (!proxyPassValue_)
        proxyPassValue_ = lyr::config::get_string("Connection", "ProxyPass", "");
    if (!inputSpeedValue_)
        inputSpeedValue_ = std::to_string(lyr::config::get_int("User", "MaxInputBitrate", 0));
    if (!outputSpeedValue_)
        outputSpeedValue_ = std::to_string(lyr::config::get_int("User", "MaxOutputBitrate", 0));

    // set_text runs the change callbacks, which store the texts back: copies first.
    const std::string server = *serverValue_, login = *loginValue_, password = *passwordValue_, spn = *spnValue_,
                      proxyAddress = *proxyAddressValue_, proxyPort = *proxyPortValue_, proxyUser = *proxyUserValue_,
                      proxyPass = *proxyPassValue_, input = *inputSpeedValue_, output = *outputSpeedValue_;
    // From here on the local copies are the source. Reading through the optionals would pass
    // set_text a string that its own callback assigns to while it runs.
    serverInput_->set_text(server);
    loginInput_->set_text(login);
    passwordInput_->set_text(password);
    spnInput_->set_text(spn);
    // SetProxyType overwrites proxyTypeValue_, so the text is saved before and put back after. A
    // stored 7, for example, turns on the radio for no proxy while the value stays "7".
    const std::string proxyType = *proxyTypeValue_;
    SetProxyType(proxyType == "1" ? 1 : proxyType == "2" ? 2 : 0);
    proxyTypeValue_ = proxyType;
    proxyAddressInput_->set_text(proxyAddress);
    proxyPortInput_->set_text(proxyPort);
    proxyUserInput_->set_text(proxyUser);
    proxyPassInput_->set_text(proxyPass);
    inputSpeedInput_->set_text(input);
    outputSpeedInput_->set_text(output);
    // The speed inputs follow the manual radio, which TurnSpeedRadios has set earlier.
    UpdateSpeedInputs();

    window_->add_control(serverText_, {210, 30, 330, 55});
    window_->add_control(serverInput_, {335, 30, 690, 55});
    window_->add_control(authLPRadio_, {210, 65, 445, 90});
    window_->add_control(authSSORadio_, {455, 65, 690, 90});
    // The credential rows are not in the list of add_control calls here: SetAuthTypeLP or
    // SetAuthTypeSSO adds the rows that belong to the chosen way.
    if (*authTypeValue_ == "LP")
        SetAuthTypeLP();
    else
        SetAuthTypeSSO();
    // Rows of 35 pixels; the proxy's fields, shown by their anchor, have rows of their own
    // above the network speed, and every label is as wide as its longest language needs.
    window_->add_control(showChangeProxyAnchor_, {210, 165, 690, 185});
    window_->add_control(proxyNoneRadio_, {210, 190, 370, 215});
    window_->add_control(proxyHttpRadio_, {375, 190, 530, 215});
    window_->add_control(proxySocksRadio_, {535, 190, 690, 215});
    window_->add_control(proxyAddressText_, {210, 225, 300, 250});
    window_->add_control(proxyAddressInput_, {305, 225, 480, 250});
    window_->add_control(proxyPortText_, {490, 225, 540, 250});
    window_->add_control(proxyPortInput_, {545, 225, 690, 250});
    window_->add_control(proxyUserText_, {210, 260, 330, 285});
    window_->add_control(proxyUserInput_, {335, 260, 480, 285});
    window_->add_control(proxyPassText_, {490, 260, 580, 285});
    window_->add_control(proxyPassInput_, {585, 260, 690, 285});
    window_->add_control(autoNetSpeedRadio_, {210, 300, 690, 325});
    window_->add_control(manualNetSpeedRadio_, {210, 330, 690, 355});
    window_->add_control(inputSpeedText_, {210, 365, 370, 390});
    window_->add_control(inputSpeedInput_, {375, 365, 480, 390});
    window_->add_control(outputSpeedText_, {210, 400, 370, 425});
    window_->add_control(outputSpeedInput_, {375, 400, 480, 425});
    // The two buttons one column, as wide as the longest caption of the languages needs.
    window_->add_control(determineSpeedButton_, {490, 365, 690, 390});
    window_->add_control(checkConnectivityButton_, {490, 400, 690, 425});
    // The proxy controls are all added above and then only hidden, so that ShowChangeProxy has
    // nothing to do but show them. This also leaves the focus on the server input.
    HideProxy();
}

void SettingsDialog::HideConnection()
{
    // Takes out the controls of both ways of signing in, though just one set is in the window at a
    // time. The optional values are left alone, which is why typed text is back when the section
    // is shown again. A control added in ShowConnection has to be listed here too, or it would
    // stay on top of the next section.
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(serverText_),
                          std::static_pointer_cast<lyr::i_control>(serverInput_),
                          std::static_pointer_cast<lyr::i_control>(authLPRadio_),
                          std::static_pointer_cast<lyr::i_control>(authSSORadio_),
                          std::static_pointer_cast<lyr::i_control>(loginText_),
                          std::static_pointer_cast<lyr::i_control>(loginInput_),
                          std::static_pointer_cast<lyr::i_control>(passwordText_),
                          std::static_pointer_cast<lyr::i_control>(passwordInput_),
                          std::static_pointer_cast<lyr::i_control>(spnText_),
                          std::static_pointer_cast<lyr::i_control>(spnInput_),
                          std::static_pointer_cast<lyr::i_control>(showChangeProxyAnchor_),
                          std::static_pointer_cast<lyr::i_control>(proxyNoneRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxyHttpRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxySocksRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxyAddressText_),
                          std::static_pointer_cast<lyr::i_control>(proxyAddressInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyPortText_),
                          std::static_pointer_cast<lyr::i_control>(proxyPortInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyUserText_),
                          std::static_pointer_cast<lyr::i_control>(proxyUserInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyPassText_),
                          std::static_pointer_cast<lyr::i_control>(proxyPassInput_),
                          std::static_pointer_cast<lyr::i_control>(autoNetSpeedRadio_),
                          std::static_pointer_cast<lyr::i_control>(manualNetSpeedRadio_),
                          std::static_pointer_cast<lyr::i_control>(inputSpeedText_),
                          std::static_pointer_cast<lyr::i_control>(inputSpeedInput_),
                          std::static_pointer_cast<lyr::i_control>(outputSpeedText_),
                          std::static_pointer_cast<lyr::i_control>(outputSpeedInput_),
                          std::static_pointer_cast<lyr::i_control>(determineSpeedButton_),
                          std::static_pointer_cast<lyr::i_control>(checkConnectivityButton_)})
        window_->remove_control(c);
}

void SettingsDialog::SetAuthTypeLP()
{
    // Run by a click on the radio and by ShowConnection, so it sets both the value and the two
    // radios.
    authTypeValue_ = "LP";
    authLPRadio_->turn(true);
    authSSORadio_->turn(false);
    // The SPN row and the login row share the strip from 100 to 125, so the one has to go before
    // the other is added.
    window_->remove_control(spnText_);
    window_->remove_control(spnInput_);
    window_->add_control(loginText_, {210, 100, 330, 125});
    window_->add_control(loginInput_, {335, 100, 690, 125});
    window_->add_control(passwordText_, {210, 130, 330, 155});
    window_->add_control(passwordInput_, {335, 130, 690, 155});
}

void SettingsDialog::SetAuthTypeSSO()
{
    // Only the controls change places: a login and a password already typed stay in their values,
    // come back with SetAuthTypeLP and are still written by UpdateConnection.
    authTypeValue_ = "SSO";
    authLPRadio_->turn(false);
    authSSORadio_->turn(true);
    window_->remove_control(loginText_);
    window_->remove_control(loginInput_);
    window_->remove_control(passwordText_);
    window_->remove_control(passwordInput_);
    window_->add_control(spnText_, {210, 100, 330, 125});
    window_->add_control(spnInput_, {335, 100, 690, 125});
}

void SettingsDialog::HideProxy()
{
    // Hidden rather than removed, so the controls stay in the window with their positions and
    // texts. HideConnection is what removes them.
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(proxyNoneRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxyHttpRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxySocksRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxyAddressText_),
                          std::static_pointer_cast<lyr::i_control>(proxyAddressInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyPortText_),
                          std::static_pointer_cast<lyr::i_control>(proxyPortInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyUserText_),
                          std::static_pointer_cast<lyr::i_control>(proxyUserInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyPassText_),
                          std::static_pointer_cast<lyr::i_control>(proxyPassInput_)})
        c->hide();
    // The anchor works both ways, so its caption names what the next click will do.
    showChangeProxyAnchor_->set_caption(lyr::locale("settings", "show_change_proxy"));
    // The focus may be in a proxy input that has just been hidden; it is moved to one that is
    // still on view.
    window_->set_focused(serverInput_);
}

void SettingsDialog::ShowChangeProxy()
{
    // The proxy controls are shown and hidden together, so this one label tells the state of the
    // whole group. Refuse asks the same label before it unfolds them.
    if (proxyAddressText_->showed())
    {
        HideProxy();
        return;
    }
    for (const auto& c : {std::static_pointer_cast<lyr::i_control>(proxyNoneRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxyHttpRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxySocksRadio_),
                          std::static_pointer_cast<lyr::i_control>(proxyAddressText_),
                          std::static_pointer_cast<lyr::i_control>(proxyAddressInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyPortText_),
                          std::static_pointer_cast<lyr::i_control>(proxyPortInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyUserText_),
                          std::static_pointer_cast<lyr::i_control>(proxyUserInput_),
                          std::static_pointer_cast<lyr::i_control>(proxyPassText_),
                          std::static_pointer_cast<lyr::i_control>(proxyPassInput_)})
        c->show();
    showChangeProxyAnchor_->set_caption(lyr::locale("settings", "hide_change_proxy"));
    window_->set_focused(proxyAddressInput_);
}

void SettingsDialog::SetProxyType(int type)
{
    // Here 0 is none, 1 is HTTP and 2 is SOCKS, the same numbers that are stored. Setting the
    // value also marks the type as touched for CheckConnection and UpdateConnection.
    proxyTypeValue_ = std::to_string(type);
    proxyNoneRadio_->turn(type == 0);
    proxyHttpRadio_->turn(type == 1);
    proxySocksRadio_->turn(type == 2);
}

void SettingsDialog::UpdateSpeedInputs()
{
    for (const auto& input : {inputSpeedInput_, outputSpeedInput_})
    {
        // Disabling stops typing but keeps the text, so the limits are still checked and saved
        // while the speed is automatic.
        if (manualNetSpeedRadio_->turned())
            input->enable();
        else
            input->disable();
    }
}

void SettingsDialog::UpdateNetSpeed()
{
    // The limits now in the configuration replace whatever was typed into the two inputs and not
    // saved.
    const std::string input = std::to_string(lyr::config::get_int("User", "MaxInputBitrate", 0));
    const std::string output = std::to_string(lyr::config::get_int("User", "MaxOutputBitrate", 0));
    inputSpeedValue_ = input;
    outputSpeedValue_ = output;
    inputSpeedInput_->set_text(input);
    outputSpeedInput_->set_text(output);
}

void SettingsDialog::DetermineSpeedNow()
{
    // The callback may be empty; then the stored limits are merely read again. UpdateNetSpeed
    // comes after it, so that limits the callback has stored by its return reach the inputs.
    if (determineSpeedCallback_)
        determineSpeedCallback_(true);
    UpdateNetSpeed();
}

void SettingsDialog::CheckConnectivityNow()
{
    if (checkConnectivityCallback_)
        checkConnectivityCallback_(true);
}

int SettingsDialog::ChosenProxyType() const
{
    // Without a value, ShowConnection has not run since the last reset and the radios say nothing
    // about the stored type, so the configuration answers. Otherwise the radios decide: SOCKS
    // gives 2, HTTP gives 1, anything else 0.
    if (!proxyTypeValue_)
        return lyr::config::get_int("Connection", "ProxyType", 0);
    return proxySocksRadio_->turned() ? 2 : proxyHttpRadio_->turned() ? 1 : 0;
}

std::string SettingsDialog::ProxyPortText() const
{
    // Typed text goes ahead of the stored port, so a changed proxy type can be checked even when
    // no port was entered.
    return proxyPortValue_ ? *proxyPortValue_ : std::to_string(lyr::config::get_int("Connection", "ProxyPort", 0));
}

bool SettingsDialog::CheckConnection()
{
    // An empty optional passes unchecked in these tests, since nothing of it will be written. They
    // stop at the first refusal, so the user is told of one entry at a time, from the top of the
    // section down.
    if (serverValue_ && !ParseServerUrl(*serverValue_))
    {
        Refuse("incorrect_server_url", ConnectionSection, serverInput_);
        return false;
    }
    // The port is judged together with the proxy type, so touching either of them makes the check
    // necessary.
    if ((proxyPortValue_ || proxyTypeValue_) && !ParseProxyPort(ProxyPortText(), ChosenProxyType()))
    {
        Refuse("proxy_port_incorrect", ConnectionSection, proxyPortInput_);
        return false;
    }
    // The same parser and limit are used again in UpdateConnection; they must stay alike, or an
    // entry accepted here could be saved as something else.
    if (inputSpeedValue_ && !ParseSpeed(*inputSpeedValue_, kMaxSpeed))
    {
        Refuse("network_speed_incorrect", ConnectionSection, inputSpeedInput_);
        return false;
    }
    if (outputSpeedValue_ && !ParseSpeed(*outputSpeedValue_, kMaxSpeed))
    {
        Refuse("network_speed_incorrect", ConnectionSection, outputSpeedInput_);
        return false;
    }
    return true;
}

void SettingsDialog::UpdateConnection()
{
    // Each entry is written only if it has a value, so an OK from another section leaves unvisited
    // settings as they are.
    if (serverValue_)
        if (const auto url = ParseServerUrl(*serverValue_))
        {
            // Both keys come from the one parsed URL and have to be written together:
            // ShowConnection builds the scheme from the first and the rest from the second.
            lyr::config::set_int("Connection", "Secure", url->secure ? 1 : 0);
            lyr::config::set_string("Connection", "Address", url->address);
        }
    if (authTypeValue_)
        lyr::config::set_int("Credentials", "SSO", *authTypeValue_ == "SSO" ? 1 : 0);
    if (loginValue_)
        lyr::config::set_string("Credentials", "Login", *loginValue_);
    if (passwordValue_)
        lyr::config::set_string("Credentials", "Password", *passwordValue_);
    // Written only when it differs from what is stored: a file without the key keeps the
    // principal the main window uses by default, and an unchanged OK signs nobody in again.
    if (spnValue_ && *spnValue_ != lyr::config::get_string("Credentials", "SPN", ""))
        lyr::config::set_string("Credentials", "SPN", *spnValue_);
    // The number comes from the radios and not from the text, so an unknown stored type such as 7
    // is saved as 0 once the section has been shown.
    if (proxyTypeValue_)
        lyr::config::set_int("Connection", "ProxyType", ChosenProxyType());
    if (proxyAddressValue_)
        lyr::config::set_string("Connection", "ProxyAddress", *proxyAddressValue_);
    // Parsed again with the chosen type, because it is the number and not the typed text that is
    // stored. Text that does not parse writes nothing.
    if (proxyPortValue_)
        if (const auto port = ParseProxyPort(*proxyPortValue_, ChosenProxyType()))
            lyr::config::set_int("Connection", "ProxyPort", *port);
    if (proxyUserValue_)
        lyr::config::set_string("Connection", "ProxyUser", *proxyUserValue_);
    if (proxyPassValue_)
        lyr::config::set_string("Connection", "ProxyPass", *proxyPassValue_);
    // Written without a condition: LoadStoredChoices sets the radios even when this section is not
    // shown, so an untouched pair writes back the state it was loaded with.
    lyr::config::set_int("User", "AutoDetermineNetSpeed", autoNetSpeedRadio_->turned() ? 1 : 0);
    // The fallback of 0 is for text that does not parse, which CheckConnection has already refused
    // by the time OK gets here.
    if (inputSpeedValue_)
        lyr::config::set_int("User", "MaxInputBitrate", static_cast<int>(ParseSpeed(*inputSpeedValue_, kMaxSpeed).value_or(0)));
    if (outputSpeedValue_)
        lyr::config::set_int("User", "MaxOutputBitrate",
                             static_cast<int>(ParseSpeed(*outputSpeedValue_, kMaxSpeed).value_or(0)));
}

} // namespace Client
