#pragma once

// The proxy dialog: how every connection of the program reaches the network (directly,
// through an HTTP CONNECT proxy or through a SOCKS5 proxy) and the proxy's address, port,
// user and password. OK writes the five [Connection] keys that Transport::LoadProxyConfig
// reads at each connection; the password goes to the desktop's secret store with the other
// passwords of the settings store, never into the file.
//
//   Run --> controls filled from [Connection] --> OK (port checked) --> five keys written
//       --> window closed --> result callback (true after OK, false after Cancel)
//
// UI thread only: the constructor, Run, the actions and the callbacks.

#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/message.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <functional>
#include <memory>

namespace Client
{

class ProxyDialog
{
public:
    ProxyDialog(std::weak_ptr<lyr::window> parent, std::function<void(bool)> resultCallback);
    // An open dialog is closed without a report.
    ~ProxyDialog();
    ProxyDialog(const ProxyDialog&) = delete;
    ProxyDialog& operator=(const ProxyDialog&) = delete;

    // Builds the controls, fills them from the settings and shows the dialog on the parent.
    void Run();
    // Saves the choice unless the port is refused; closes the dialog with result true.
    void OK();
    // Closes the dialog with result false.
    void Cancel();
    // Closes the dialog, the result as the last OK or Cancel left it.
    void End();
    void SetProxyTypeNone();
    void SetProxyTypeHttp();
    void SetProxyTypeSocks();

private:
    struct Controls
    {
        std::shared_ptr<lyr::button> none;
        std::shared_ptr<lyr::button> http;
        std::shared_ptr<lyr::button> socks;
        std::shared_ptr<lyr::text> addressLabel;
        std::shared_ptr<lyr::input> address;
        std::shared_ptr<lyr::text> portLabel;
        std::shared_ptr<lyr::input> port;
        std::shared_ptr<lyr::text> userLabel;
        std::shared_ptr<lyr::input> user;
        std::shared_ptr<lyr::text> passwordLabel;
        std::shared_ptr<lyr::input> password;
        std::shared_ptr<lyr::button> ok;
        std::shared_ptr<lyr::button> cancel;
    };

    void Closed();
    void Turn(const std::shared_ptr<lyr::button>& on);

    std::weak_ptr<lyr::window> parent_;
    std::function<void(bool)> resultCallback_;
    const std::shared_ptr<lyr::window> window_;
    std::unique_ptr<Controls> controls_;
    std::shared_ptr<lyr::message> message_;
    bool result_ = false;
    bool open_ = false;
    // The controls of the last closing: the click that closed the window may still be running
    // inside one of them, so they go only at the next closing or with the dialog.
    std::unique_ptr<Controls> retired_;
    std::shared_ptr<lyr::message> retiredMessage_;
    // The window's close callback reaches the dialog only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Client
