#pragma once

// The new-account form: a display name, a login, a password and its confirmation, sent to
// the conferencing server's registration endpoint over HTTP(S). The form connects when it
// opens, checks the entries, registers, shows the outcome and tells its owner.
//
//   Run(url, ...) --> busy box, worker: connect --> not reachable: callback(NotReachable), no window
//                                               --> form --> OK: checks --> busy box, worker: register
//        "OK"         --> new-account callback(login, password) --> notice
//                         --> window closed --> callback(Registered, login, password)
//        "duplicated" --> error, focus on the login, form stays open
//        "Forbidden"  --> error --> window closed --> callback(Refused)
//        anything else (no 200, no result, no connection) --> error, form stays open
//
// The password and its confirmation are masked, and neither can be copied out, as in the
// sign-in form; a password is sent exactly as typed. From the server's "OK" on the account
// exists with a password the user may never have seen (the one the owner proposed): the owner
// hears of it at once, before the notice shows, so that it keeps the account whatever ends the
// form or the program while the notice is up. The notice only informs.
//
// UI thread: Run, the actions, the boxes' callbacks, Stop and the destructor. The connect and
// the request run on a worker thread of their own, which posts its result back to the owner's
// window (RegistrationDone); a server that does not answer never holds the window up. Closing
// the form, Stop, or destroying the form while a worker runs cancels the worker's connection
// and waits for the worker, which then ends at once: no worker outlives the form or the
// program's end, and the result it had is dropped.

#include "client/common/BusyBox.h"
#include "controller/Registrar.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/message.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
// An account the server has just created, with the login and password it was registered with.
using NewAccountCallback = std::function<void(const std::string& login, const std::string& password)>;

class RegistrationDialog
{
public:
    // `newAccount` hears of an account as soon as the server has created it; `callback` of
    // the form's end.
    RegistrationDialog(std::weak_ptr<lyr::window> parent, RegistrationCallback callback,
                       NewAccountCallback newAccount = {});
    // An open form is closed; the callback is not called.
    ~RegistrationDialog();
    RegistrationDialog(const RegistrationDialog&) = delete;
    RegistrationDialog& operator=(const RegistrationDialog&) = delete;

    // Connects to `url` ("https://host[:port]..." or "http://...") on a worker and, once
    // connected, shows the form filled with the three texts. Nothing while a worker runs or
    // the form is open.
    void Run(std::string_view url, std::string_view name, std::string_view login, std::string_view password);
    // Checks the entries (name and login trimmed, the password as typed) and registers.
    void OK();
    // Sends the registration on a worker; its outcome is shown when it comes back.
    void Register();
    // Closes the form; the owner hears nothing.
    void Cancel();
    // Ends the worker running now, if any: its connection is cancelled and the worker waited
    // for. The owner hears nothing; an open form stays open.
    void Stop();
    // A worker is connecting or registering.
    bool Busy() const { return job_ != nullptr; }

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

    // What a worker did, handed back to the UI thread.
    struct Job
    {
        enum Kind
        {
            Connect,
            Register,
        };
        Kind kind = Connect;
        std::uint32_t number = 0;
        // What a registration sends: the account it creates.
        std::string login;
        std::string password;
        // The worker's alone until it has set `done`; the UI thread's after it has seen it.
        std::shared_ptr<Registrar::Registrar> registrar;
        std::mutex mutex;
        bool done = false;                         // guarded by mutex
        bool connected = false;                    // guarded by mutex
        int result = Registrar::Registrar::Failed; // guarded by mutex
    };

    // Starts `job` on a worker; its end is posted to the owner's window.
    void StartJob(std::shared_ptr<Job> job, std::string name, std::string login, std::string password);
    // The owner's window saw RegistrationDone (`number`): the worker's result, on the UI thread.
    void JobDone(std::uint32_t number);
    // The form after a connection that was made.
    void ShowForm();
    // The outcome of the registration of `login` with `password`.
    void RegisterDone(int result, const std::string& login, const std::string& password);
    // Shows an error; when it closes the focus goes to `focus` (when the form is still open).
    void Refuse(std::string_view text, std::shared_ptr<lyr::input> focus);
    // Closes the window and hands the result to the owner.
    void Finish(RegistrationResult result, const std::string& login, const std::string& password);
    void Closed();

    std::weak_ptr<lyr::window> parent_;
    RegistrationCallback callback_;
    NewAccountCallback newAccount_;
    // Between two workers, the connection the form goes on with; never touched while one runs.
    std::shared_ptr<Registrar::Registrar> registrar_;
    const std::shared_ptr<lyr::window> window_;
    // The busy box while connecting (over the owner, the form not open yet) and while
    // registering (over the form, which then keeps the keys for the answer's box).
    BusyBox connectingBox_;
    BusyBox registeringBox_;
    // The worker running now (null for none); a result whose number is not this one's is dropped.
    std::shared_ptr<Job> job_;
    // The thread of the last job; joined before the next starts, and by Stop.
    std::thread worker_;
    std::uint32_t jobNumber_ = 0;
    // Our subscription to the owner's window, where the workers post their ends.
    std::string parentSubscription_;
    // The texts the form opens with, kept while the worker connects.
    std::string name_;
    std::string login_;
    std::string password_;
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
