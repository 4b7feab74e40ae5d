// The new-account form docked in a main-window-sized owner, registering over HTTPS (the test
// CA) with the test conferencing server's HTTP endpoint: the checks of the entries in their
// order, the request as it crossed the wire, each answer of the server and what the owner
// hears, and a server that cannot be reached.

#include "client/settings/RegistrationDialog.h"

#include "tests/support/AppDialogTest.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "tests/support/XClip.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{

using Client::RegistrationResult;

// Both the scripted replies and Bodies() use this path. A form that posted elsewhere would get no
// scripted reply and leave Bodies() empty.
const std::string kTarget = "/api/v1.0/register_user";

// Left, top, right, bottom in window coordinates, so the name field is 370 wide and 25 high. The
// tests reach the entries by these places, so a change to the form's layout has to be repeated
// here.
constexpr lyr::rect kName{10, 70, 380, 95};
constexpr lyr::rect kRegLogin{130, 180, 380, 205};
constexpr lyr::rect kRegPassword{130, 215, 380, 240};
constexpr lyr::rect kConfirm{130, 250, 380, 275};

// Any status but 200 gets the reason "Error". With closeAfter the server drops the connection once
// it has answered, so the form's next request needs a new one.
tqtest::HttpTestResponse Reply(int status, std::string body, bool closeAfter = false)
{
    tqtest::HttpTestResponse r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.body = std::move(body);
    r.closeAfter = closeAfter;
    return r;
}

class NewAccount : public tqtest::AppDialogTest
{
protected:
    // Runs once, before the first test of the suite: the test CA has to be trusted before any form
    // connects over TLS.
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        AppDialogTest::SetUp();
        // The form is made, run and destroyed only through On, which keeps it off the test's own
        // thread.
        On([&] {
            form_ = std::make_unique<Client::RegistrationDialog>(
                owner_, [this](RegistrationResult result, const std::string& login, const std::string& password) {
                    // The callback may run while the test body polls Reports(), hence the lock on
                    // both sides.
                    std::lock_guard lock(mutex_);
                    reports_.push_back({result, login, password});
                });
        });
    }
    void TearDown() override
    {
        // Without an owner no form was made. Otherwise the form has to go before the base class
        // takes down the owner it was built on.
        if (owner_)
            On([&] { form_.reset(); });
        AppDialogTest::TearDown();
    }

    // Login and password are filled for Registered only; the tests expect both empty for Refused
    // and NotReachable. The defaulted comparison lets one check cover the result and both texts.
    struct Report
    {
        RegistrationResult result;
        std::string login;
        std::string password;
        bool operator==(const Report&) const = default;
    };
    // Returns a copy taken under the lock, so a caller can compare it while the callback appends.
    std::vector<Report> Reports()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // Runs the form and returns its window, or null if it never docked. An empty password also
    // leaves the confirmation empty, while a given one fills both fields.
    std::shared_ptr<lyr::window> Open(const std::string& url, const std::string& name = "",
                                      const std::string& login = "", const std::string& password = "")
    {
        On([&] { form_->Run(url, name, login, password); });
        // The busy box docks first, while a worker connects; the form follows it.
        std::shared_ptr<lyr::window> form;
        tqtest::WaitUntil([&] {
            form = Docked();
            return form && form->caption() == lyr::locale("registration_dialog", "title");
        });
        // The wait may have timed out with the busy box, or nothing, docked, so the caption
        // decides again what is returned.
        return form && form->caption() == lyr::locale("registration_dialog", "title") ? form : nullptr;
    }
    // Types each entry that differs from what the form shows.
    void Fill(const std::shared_ptr<lyr::window>& w, const std::string& name, const std::string& login,
              const std::string& password, const std::string& confirm)
    {
        // Collected in the order of the window's controls, which has to be the order of `entries`
        // below: name, login, password, confirmation.
        std::vector<std::string> shown;
        On([&] {
            for (const auto& c : w->controls())
                if (const auto i = std::dynamic_pointer_cast<lyr::input>(c))
                    shown.push_back(i->text());
        });
        // A failed ASSERT leaves only this helper, which must return void for it; the calling test
        // carries on.
        ASSERT_EQ(shown.size(), 4u);
        const std::pair<lyr::rect, const std::string*> entries[] = {
            {kName, &name}, {kRegLogin, &login}, {kRegPassword, &password}, {kConfirm, &confirm}};
        for (std::size_t i = 0; i < 4; ++i)
            if (shown[i] != *entries[i].second)
                TypeIn(w, entries[i].first, *entries[i].second);
    }
    // The index (name 0, login 1, password 2, confirmation 3) of the focused input, -1 for none.
    int FocusedEntry(const std::shared_ptr<lyr::window>& w)
    {
        // Only inputs advance `n`, so labels and buttons between them do not shift the index.
        int focused = -1;
        On([&] {
            int n = 0;
            for (const auto& c : w->controls())
                if (const auto i = std::dynamic_pointer_cast<lyr::input>(c))
                {
                    if (i->focused())
                        focused = n;
                    ++n;
                }
        });
        return focused;
    }
    // Every registration request since the test began, oldest first. Nothing clears the list, so
    // tests compare its total size or its last entry.
    std::vector<std::string> Bodies()
    {
        std::vector<std::string> bodies;
        for (const auto& r : server_.HttpRequests())
            if (r.method == "POST" && r.target == kTarget)
                bodies.push_back(r.body);
        return bodies;
    }

    tqtest::ConferenceTestServer server_;
    std::unique_ptr<Client::RegistrationDialog> form_;
    std::mutex mutex_;
    std::vector<Report> reports_;
};

TEST_F(NewAccount, EntriesAreCheckedInOrderAndOnlyNameAndLoginTrimmed)
{
    auto w = Open(server_.Url(true));
    ASSERT_TRUE(w);
    struct Case
    {
        const char* name;
        const char* login;
        const char* password;
        const char* confirm;
        const char* message;
        int focus;
    };
    // Each row passes the checks before the one it names. In the fourth, the empty password also
    // differs from "x", yet password_empty is expected, so the emptiness check must come before
    // the comparison.
    const Case refused[] = {
        {"", "", "", "", "name_empty", 0}, // only the first failing check speaks
        {"   ", "ann", "pw", "pw", "name_empty", 0},
        {"Ann Lee", "  ", "pw", "pw", "login_empty", 1},
        {"Ann Lee", "ann", "", "x", "password_empty", 2},
        {"Ann Lee", "ann", "pw1", "pw2", "password_and_confirm_not_equal", 3},
        {"Ann Lee", "ann", "pw", "", "password_and_confirm_not_equal", 3},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(std::string("refused with ") + c.message);
        Fill(w, c.name, c.login, c.password, c.confirm);
        Key("Return");
        const auto box = WaitForMessageIn(w);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text, lyr::locale("message", c.message));
        EXPECT_EQ(box->caption, lyr::locale("message", "title_error"));
        CloseMessageIn(w);
        // Closing the box puts the focus on the entry that failed; a mismatch points at the
        // confirmation, not the password.
        EXPECT_EQ(FocusedEntry(w), c.focus);
    }
    // Six refusals and still no request: the entries are checked before anything is sent.
    EXPECT_TRUE(Bodies().empty());
    EXPECT_TRUE(Reports().empty());

    // Blanks around the name and the login are no part of them; a password is taken as typed,
    // so its confirmation must repeat its blanks too.
    Fill(w, "Ann Lee", "ann", " pw\"1 ", "pw\"1");
    Key("Return");
    auto box = WaitForMessageIn(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", "password_and_confirm_not_equal"));
    CloseMessageIn(w);
    EXPECT_TRUE(Bodies().empty());

    // Set before the key press, because the request may go out as soon as Return is handled.
    server_.SetHttpResponse("POST", kTarget, Reply(200, "OK"));
    Fill(w, "  Ann Lee ", " ann  ", " pw\"1 ", " pw\"1 ");
    Key("Return");
    box = WaitForMessageIn(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", "registration_success"));
    EXPECT_EQ(box->caption, lyr::locale("message", "title_notification"));
    // Compared byte for byte, including field order and the empty captcha. The quote in the
    // password must arrive escaped, and its blanks must survive while those around name and login
    // are gone.
    EXPECT_EQ(Bodies(), (std::vector<std::string>{R"({"name":"Ann Lee","login":"ann","password":" pw\"1 ","captcha":""})"}));
    EXPECT_TRUE(Reports().empty()) << "the owner heard before the notice closed";
    CloseMessageIn(w);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Reports().size() == 1; }));
    // The owner gets the trimmed login but the password with its blanks, the same values the
    // server was sent.
    EXPECT_EQ(Reports().back(), (Report{RegistrationResult::Registered, "ann", " pw\"1 "}));
    EXPECT_FALSE(Docked());
}

TEST_F(NewAccount, EachAnswerOfTheServerIsShownAndOnlyARegistrationCounts)
{
    auto w = Open(server_.Url(true), "Ann Lee", "ann", "Zm9vYmFyYmF6cXV4MTIz");
    ASSERT_TRUE(w);
    Snapshot("registration-" + ThemeName());
    struct Case
    {
        const char* what;
        tqtest::HttpTestResponse reply;
        const char* message;
    };
    // These answers leave the form open. The second shows that the status outranks the body, the
    // third that an OK buried in other text is no result.
    const Case staying[] = {
        // The server hangs up after its answer: the next try still reaches it.
        {"login taken", Reply(200, "duplicated", true), "duplicate_credentionals"},
        {"a server error that says OK", Reply(500, "OK"), "unspecified_error_or_not_response"},
        {"no result in the answer", Reply(200, "<html>OK</html>"), "unspecified_error_or_not_response"},
    };
    std::size_t sent = 0;
    for (const auto& c : staying)
    {
        SCOPED_TRACE(c.what);
        server_.SetHttpResponse("POST", kTarget, c.reply);
        Key("Return");
        const auto box = WaitForMessageIn(w);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text, lyr::locale("message", c.message));
        // Exactly one more request per Return, also after the hang-up: a reconnect that sent the
        // registration twice would fail here.
        EXPECT_EQ(Bodies().size(), ++sent);
        CloseMessageIn(w);
        EXPECT_EQ(FocusedEntry(w), 1) << "the login is what the user changes";
        EXPECT_EQ(Docked(), w);
        EXPECT_TRUE(Reports().empty());
    }

    // The result may come wrapped in JSON as well as bare, as the plain "OK" in the test above.
    server_.SetHttpResponse("POST", kTarget, Reply(200, "{\"result\":\"OK\"}", true));
    // TypeIn replaces what the field holds: the request below carries "ann2", not "annann2".
    TypeIn(w, kRegLogin, "ann2");
    Key("Return");
    ASSERT_TRUE(WaitForMessageIn(w));
    CloseMessageIn(w);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Reports().size() == 1; }));
    EXPECT_EQ(Reports().back(), (Report{RegistrationResult::Registered, "ann2", "Zm9vYmFyYmF6cXV4MTIz"}));
    EXPECT_EQ(Bodies().back(), R"({"name":"Ann Lee","login":"ann2","password":"Zm9vYmFyYmF6cXV4MTIz","captcha":""})");

    // A server that refuses self-registration closes the form with its own result.
    server_.SetHttpResponse("POST", kTarget, Reply(200, "Forbidden"));
    w = Open(server_.Url(true), "Bob", "bob", "pw");
    ASSERT_TRUE(w);
    Key("Return");
    const auto box = WaitForMessageIn(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", "registration_denied"));
    CloseMessageIn(w);
    // The count is two because the report of the first registration is still in the list.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Reports().size() == 2; }));
    EXPECT_EQ(Reports().back(), (Report{RegistrationResult::Refused, "", ""}));
    EXPECT_FALSE(Docked());
}

TEST_F(NewAccount, AServerThatCannotBeReachedIsReportedWithoutAWindow)
{
    tqtest::ReservedPort closed;
    // Run is called directly, since Open would wait for a form that is not meant to appear.
    On([&] { form_->Run("https://127.0.0.1:" + std::to_string(closed.port()), "Ann", "ann", "pw"); });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Reports().empty(); }));
    EXPECT_EQ(Reports(), (std::vector<Report>{{RegistrationResult::NotReachable, "", ""}}));
    // Waited for separately, as the report may arrive before the busy box has left the owner.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Docked(); })) << "the busy box stayed";
}

// The password, the client's proposal included, is masked as in the sign-in form and cannot
// be copied out of either field.
TEST_F(NewAccount, ThePasswordIsMaskedAndNeverCopied)
{
    tqtest::XClip clip(desktop_->name());
    // A known text goes on the clipboard first, so a copy that got through would show as a change.
    ASSERT_TRUE(clip.Offer("before"));
    const std::string proposed = "Zm9vYmFyYmF6cXV4MTIz";
    auto w = Open(server_.Url(true), "Ann Lee", "ann", proposed);
    ASSERT_TRUE(w);
    Snapshot("registration-masked-" + ThemeName());
    for (const lyr::rect field : {kRegPassword, kConfirm})
    {
        const auto in = [&] {
            std::shared_ptr<lyr::input> found;
            On([&] {
                int n = 0;
                // `n++` is evaluated only when the cast succeeds, so it counts inputs alone: the
                // password is number 2, the confirmation number 3.
                for (const auto& c : w->controls())
                    if (const auto i = std::dynamic_pointer_cast<lyr::input>(c); i && n++ == (field == kConfirm ? 3 : 2))
                        found = i;
            });
            return found;
        }();
        ASSERT_TRUE(in);
        ClickIn(w, field.left + 5, field.top + 5);
        // End, after the copy, drops the selection: once that shows, the copy has been handled.
        Key("ctrl+a");
        Key("ctrl+c");
        Key("End");
        ASSERT_TRUE(tqtest::WaitUntil([&] {
            bool done = false;
            // An empty selection alone would also hold before ctrl+a. The caret has to stand
            // behind the last of the 20 characters as well.
            On([&] { done = in->selection_start() == in->selection_end() && in->caret().column == proposed.size(); });
            return done;
        }));
        EXPECT_EQ(clip.Read(), std::optional<std::string>("before"));
    }
}

TEST_F(NewAccount, CancelAndTheCloseButtonReportNothing)
{
    auto w = Open(server_.Url(true), "Ann", "ann", "pw");
    ASSERT_TRUE(w);
    ClickIn(w, 330, 367); // Cancel
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Docked(); }));
    // The same form object is run again, so Cancel must leave it fit for another Run.
    w = Open(server_.Url(false), "Ann", "ann", "pw");
    ASSERT_TRUE(w);
    ClickCaptionClose(w);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Docked(); }));
    // Checked after both ways of closing, so neither may report to the owner or send a request.
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(Bodies().empty());
}

} // namespace
