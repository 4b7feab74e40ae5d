// The contact list of the real program after a real sign-in: the server files the account's
// contacts in the account's own contact group, and the list shows that group with its users
// above the conferences header, read back from the window's pixels.

#include "app/SrvUsrCode.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace std::chrono_literals;
using Proto::CommandType;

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

} // namespace
