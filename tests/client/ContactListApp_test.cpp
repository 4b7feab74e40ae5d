// The contact list of the real program after a real sign-in: the server files the account's
// contacts in the account's own contact group, and the list shows that group with its users
// above the conferences header, read back from the window's pixels.

#include "app/SrvUsrCode.h"
#include "app/config_impl_ini.h"
#include "proto/CommandType.h"
#include "proto/Conference.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_contact_list_app
{

namespace
{

// The list panel pinned at the left of the main window: its rows of 32 pixels start here, in
// the window's coordinates, and the row's icon and text lie between these columns.
constexpr int kFirstRowTop = 159;
constexpr int kRowLeft = 20, kRowRight = 280;

class ContactListApp : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.keyring = true;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        tqtest::TestAccount alice("alice", "s3cret-pw", 101, "Alice");
        alice.contacts = {102, 103};
        rig_.Server().AddAccount(alice);
        rig_.Server().AddAccount(tqtest::TestAccount("bob", "b0b-pw", 102, "Bob"));
        rig_.Server().AddDirectoryMember(Proto::Member(103, Proto::MemberState::Online, "carol", "Carol", "7", {}));
        // Grants 2: one of the user's own contact groups, the one the server files her contacts in.
        rig_.Server().SetGroups({Proto::Group(5, 0, "mine", "My contacts", 101, "", 2, 0, false)});
        account_ = alice;
    }
    void TearDown() override
    {
        const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                   Common::SrvUsrCode(address_, account_.login);
        boost::interprocess::shared_memory_object::remove(marker.c_str());
    }

    // How many sampled pixels of row `row` differ from the row's own background (its
    // commonest colour): an icon and a name make many, an empty row none.
    int Ink(xcb_window_t w, int row)
    {
        const int top = kFirstRowTop + 32 * row;
        std::vector<std::uint32_t> pixels;
        for (int y = top + 8; y <= top + 24; y += 4)
            for (int x = kRowLeft; x < kRowRight; x += 2)
                pixels.push_back(rig_.Pixel(w, x, y));
        std::map<std::uint32_t, int> counts;
        for (const std::uint32_t p : pixels)
            ++counts[p];
        const auto background = std::max_element(counts.begin(), counts.end(),
                                                  [](const auto& a, const auto& b) { return a.second < b.second; });
        return static_cast<int>(pixels.size()) - background->second;
    }

    tqtest::AppRig rig_{Options()};
    tqtest::TestAccount account_;
    std::string address_;
};

TEST_F(ContactListApp, TheAccountsContactsAreRowsUnderItsOwnGroupAfterSigningIn)
{
    tqtest::Settings settings = rig_.SignIn(account_);
    settings["MainFrame"]["HideToTray"] = "0";
    address_ = settings["Connection"]["Address"];
    auto& app = rig_.Start("alice", settings);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    std::optional<std::size_t> session;
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return (session = rig_.Server().SessionOf(account_.id)).has_value(); }))
        << app.Log();
    ASSERT_TRUE(rig_.Server().WaitForSent(*session, CommandType::ConferencesList)) << app.Log();
    ASSERT_TRUE(rig_.Server().WaitForSent(*session, CommandType::ContactList)) << app.Log();

    // My contacts, Bob, Carol, the conferences header; nothing below.
    const bool shown = tqtest::WaitUntil([&] { return Ink(w, 3) > 20 && Ink(w, 4) == 0; }, 20s);
    const std::string picture = rig_.Screenshot(w, "contact-list-signed-in.png");
    ASSERT_TRUE(shown) << "rows: " << Ink(w, 0) << " " << Ink(w, 1) << " " << Ink(w, 2) << " " << Ink(w, 3) << " "
                       << Ink(w, 4) << "; " << picture;
    for (int row = 0; row < 4; ++row)
        EXPECT_GT(Ink(w, row), 20) << "row " << row << "; " << picture;
    for (int row = 4; row < 8; ++row)
        EXPECT_EQ(Ink(w, row), 0) << "row " << row << "; " << picture;

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
}

// A conference tag is the server's text: selecting its row stores it in the settings, and
// whatever lines it holds stay inside that one value. The next start signs in to the user's
// own server over TLS as before.
TEST_F(ContactListApp, ASelectedConferenceTagNeverBecomesSettingsOfItsOwn)
{
    const std::string tag = "x\n[Connection]\nAddress = evil:80\nSecure = 0";
    Proto::Conference conference(tag);
    conference.name = "Injected";
    conference.founder_id = account_.id;
    conference.founder = account_.login;
    rig_.Server().AddConference(conference);

    tqtest::Settings settings = rig_.SignIn(account_);
    settings["MainFrame"]["HideToTray"] = "0";
    address_ = settings["Connection"]["Address"];
    auto& app = rig_.Start("alice", settings);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    // My contacts, Bob, Carol, the conferences header, the conference.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Ink(w, 4) > 20; }, 30s))
        << rig_.Screenshot(w, "contact-list-injected.png") << "\n" << app.Log();
    // The content pane right of the list shows the selected conference.
    const auto pane = [&] {
        std::vector<std::uint32_t> pixels;
        for (int y = 80; y < 400; y += 16)
            for (int x = 304; x < 1100; x += 8)
                pixels.push_back(rig_.Pixel(w, x, y));
        return pixels;
    };
    const auto before = pane();
    // From beside the row as a hand moves: the first motion over the docked list is its entry,
    // the next one lights the row under the pointer; then the click selects it, and the row
    // takes the selected colour (over the hovered one) once the selection is made and stored.
    // The pane alone is no sign of it, as the connectivity check's progress and the unread
    // count repaint it too. On a loaded machine a click has been seen to select nothing (the
    // hover mark then stood on another row, as if the list had moved under the pointer): the
    // user's answer, pointing and clicking again, is the test's too.
    const int rowY = kFirstRowTop + 32 * 4 + 16;
    const auto row = [&] { return rig_.Pixel(w, kRowRight - 10, rowY - 12); };
    const std::uint32_t unlit = row();
    bool selected = false;
    for (int attempt = 0; attempt < 3 && !selected; ++attempt)
    {
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] {
                rig_.MoveTo(w, 147, rowY - 1);
                rig_.MoveTo(w, 150, rowY);
                return row() != unlit;
            },
            20s))
            << rig_.Screenshot(w, "contact-list-injected-hover.png");
        const std::uint32_t lit = row();
        ASSERT_TRUE(rig_.Click(w, 150, rowY));
        selected = tqtest::WaitUntil([&] { return row() != lit && row() != unlit; }, 10s);
    }
    ASSERT_TRUE(selected) << rig_.Screenshot(w, "contact-list-injected-selected.png");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return pane() != before; }, 20s))
        << rig_.Screenshot(w, "contact-list-injected-pane.png");
    rig_.Peer().SendDeleteRequest(w);
    ASSERT_EQ(app.ExitCode(60s), 0) << app.Log();

    const std::string file = tqtest::ReadFile(app.SettingsPath());
    // One [Connection] header line, and no line that names the other server.
    std::size_t headers = 0;
    std::istringstream lines(file);
    for (std::string line; std::getline(lines, line);)
    {
        headers += line == "[Connection]" ? 1 : 0;
        EXPECT_NE(line.rfind("Address = evil", 0), 0u) << file;
    }
    EXPECT_EQ(headers, 1u) << file;
    // Read as the next start reads it: the selection is the whole tag, and nothing else moved.
    lyr::config::config_impl_ini stored(app.SettingsPath(), nullptr);
    EXPECT_EQ(stored.get_string("ContactList", "Selected", ""), "conference:" + tag) << file;
    EXPECT_EQ(stored.get_string("Connection", "Address", ""), address_);
    EXPECT_EQ(stored.get_int("Connection", "Secure", 0), 1);
    EXPECT_EQ(app.Setting("Connection", "Address"), address_);
    EXPECT_EQ(app.Setting("Connection", "Secure"), "1");

    // The next start reads the file back: its own server, over TLS.
    // A sanitized program's start alone has taken over twenty seconds on a loaded machine.
    auto& again = rig_.Start("again", {}, {"/config", app.SettingsPath()}, false);
    ASSERT_TRUE(again.WaitForLog("Logon success", 120s)) << again.Log();
    std::optional<std::size_t> session;
    ASSERT_TRUE(rig_.Server().WaitFor([&] {
        session = rig_.Server().SessionOf(account_.id);
        return session && *session > 0;
    })) << again.Log();
    EXPECT_TRUE(rig_.Server().Secure(*session));
    rig_.Peer().SendDeleteRequest(again.Window());
    EXPECT_EQ(again.ExitCode(60s), 0) << again.Log();
}

// The contact picker of the real program, opened by the list panel's Add on the user's own
// group: Enter in its search line sends the search to the server, as its search button does,
// and a search that finds nobody says so in a notice inside the picker, which its OK takes
// away. Read from outside: the server's record of what came, the window's pixels.
TEST_F(ContactListApp, EnterInThePickersSearchLineSearchesAndNothingFoundIsSaid)
{
    tqtest::Settings settings = rig_.SignIn(account_);
    settings["MainFrame"]["HideToTray"] = "0";
    address_ = settings["Connection"]["Address"];
    auto& app = rig_.Start("alice", settings);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    std::optional<std::size_t> session;
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return (session = rig_.Server().SessionOf(account_.id)).has_value(); }))
        << app.Log();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Ink(w, 3) > 20; }, 20s))
        << rig_.Screenshot(w, "picker-search-list.png") << "\n" << app.Log();

    // The picker (400 x 550) docks in the middle of the 1200 x 700 window: its search line
    // and its list, in the window's coordinates.
    constexpr int kPickerLeft = 400, kPickerTop = 75;
    const int searchX = kPickerLeft + 100, searchY = kPickerTop + 72;
    const auto picker = [&] {
        std::vector<std::uint32_t> pixels;
        for (int y = kPickerTop + 100; y < kPickerTop + 500; y += 10)
            for (int x = kPickerLeft + 15; x < kPickerLeft + 385; x += 10)
                pixels.push_back(rig_.Pixel(w, x, y));
        return pixels;
    };
    const std::uint32_t paneBackground = rig_.Pixel(w, searchX, searchY);

    // The user's own group selected, then the panel's Add (its "+" at the panel's bottom left),
    // each from beside it as a hand moves: the first motion over the docked panel is its entry.
    const int groupY = kFirstRowTop + 16;
    rig_.MoveTo(w, 147, groupY - 1);
    ASSERT_TRUE(rig_.Click(w, 150, groupY));
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(rig_.Geometry(w, x, y, width, height));
    ASSERT_EQ(width, 1200);
    ASSERT_EQ(height, 700);
    rig_.MoveTo(w, 31, height - 24);
    ASSERT_TRUE(rig_.Click(w, 28, height - 21));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, searchX, searchY) != paneBackground; }, 20s))
        << rig_.Screenshot(w, "picker-search-opened.png") << "\n" << app.Log();

    rig_.MoveTo(w, searchX - 3, searchY - 1);
    ASSERT_TRUE(rig_.Click(w, searchX, searchY));
    ASSERT_TRUE(rig_.Type(w, "nobody"));
    std::vector<std::uint32_t> typed;
    ASSERT_TRUE(tqtest::WaitUntil([&] {
        typed = picker();
        return typed == picker();
    }));
    // The program asks the server once on its own at sign-in (its contacts' refresh); the
    // user's searches are those naming what was typed.
    const auto searched = [&] {
        std::size_t n = 0;
        for (const std::string& text : rig_.Server().Received(*session, CommandType::SearchContact))
            n += text.find(R"("query":"nobody")") != std::string::npos ? 1 : 0;
        return n;
    };
    ASSERT_EQ(searched(), 0u);
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return searched() == 1; }))
        << rig_.Screenshot(w, "picker-search-enter.png") << "\n" << app.Log();

    // The notice covers the middle of the picker; its OK (Enter) takes it away again.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return picker() != typed; }, 20s))
        << rig_.Screenshot(w, "picker-search-nothing.png") << "\n" << app.Log();
    EXPECT_FALSE(rig_.Screenshot(w, "picker-search-nothing-found.png").empty());
    ASSERT_TRUE(rig_.Key(w, "Return"));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return picker() == typed; }, 20s))
        << rig_.Screenshot(w, "picker-search-notice-gone.png");
    EXPECT_EQ(searched(), 1u); // the notice's Enter searched nothing

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
}

} // namespace

} // namespace client_contact_list_app
