#include "transport/ProxyConfig.h"

#include "app/config.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

class LoadProxyConfig : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Keep the proxy password away from any desktop keyring of the machine running the
        // tests: without a session bus the store holds it in memory.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
    }
    void Open(const std::string& connection)
    {
        const auto path = dir_.file("tqclient.conf");
        tqtest::WriteFile(path, "[Connection]\n" + connection);
        ASSERT_TRUE(lyr::config::use_ini_file(path));
    }
    void TearDown() override { lyr::config::release(); }
    tqtest::TempDir dir_;
};

} // namespace

TEST_F(LoadProxyConfig, ReadsTheConnectionKeys)
{
    struct Case
    {
        const char* name;
        std::string keys;
        int type;
        std::string address;
        uint16_t port;
        std::string user;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"no keys", "", 0, "", 0, "", false},
        {"SOCKS5 with user", "ProxyType=2\nProxyAddress=proxy.lan\nProxyPort=1080\nProxyUser=alice\n", 2, "proxy.lan",
         1080, "alice", true},
        {"HTTP, port 0", "ProxyType=1\nProxyAddress=proxy.lan\nProxyPort=0\n", 1, "proxy.lan", 0, "", false},
        {"HTTP, no address", "ProxyType=1\nProxyPort=3128\n", 1, "", 3128, "", false},
        {"type 0 with everything else", "ProxyType=0\nProxyAddress=proxy.lan\nProxyPort=3128\n", 0, "proxy.lan", 3128,
         "", false},
        {"type 3 names no tunnel but is enabled", "ProxyType=3\nProxyAddress=proxy.lan\nProxyPort=3128\n", 3,
         "proxy.lan", 3128, "", true},
        {"type not a number", "ProxyType=http\nProxyAddress=proxy.lan\nProxyPort=3128\n", 0, "proxy.lan", 3128, "",
         false},
        {"highest port", "ProxyType=1\nProxyAddress=proxy.lan\nProxyPort=65535\n", 1, "proxy.lan", 65535, "", true},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        Open(tc.keys);
        const auto c = Transport::LoadProxyConfig();
        EXPECT_EQ(c.type, tc.type);
        EXPECT_EQ(c.address, tc.address);
        EXPECT_EQ(c.port, tc.port);
        EXPECT_EQ(c.user, tc.user);
        EXPECT_EQ(c.enabled, tc.enabled);
        EXPECT_EQ(c.error, "");
        lyr::config::release();
    }
}

// A port outside 1..65535 is never cut to 16 bits (70000 would become 4464, 65536 would
// turn the proxy off): the setting stays on and carries the reason, so the connection
// fails as a proxy error instead of going elsewhere.
TEST_F(LoadProxyConfig, PortOutOfRangeIsAnInvalidSetting)
{
    for (int port : {70000, 65536})
    {
        SCOPED_TRACE(port);
        Open("ProxyType=2\nProxyAddress=proxy.lan\nProxyPort=" + std::to_string(port) + "\n");
        tqtest::LogCapture errors("Error");
        const auto c = Transport::LoadProxyConfig();
        EXPECT_TRUE(c.enabled);
        EXPECT_EQ(c.port, 0);
        const std::string reason = "ProxyPort " + std::to_string(port) + " is outside 1..65535";
        EXPECT_EQ(c.error, reason);
        std::vector<std::string> ours;
        for (const auto& line : errors.Lines())
            if (line.rfind("LoadProxyConfig", 0) == 0)
                ours.push_back(line);
        EXPECT_EQ(ours, std::vector<std::string>{"LoadProxyConfig :: invalid proxy setting: " + reason});
        lyr::config::release();
    }
    // Not in use: nothing to report.
    Open("ProxyType=0\nProxyAddress=proxy.lan\nProxyPort=70000\n");
    EXPECT_EQ(Transport::LoadProxyConfig().error, "");
}

// Every call reads the store afresh, the password included, so a change applies to the
// next connection.
TEST_F(LoadProxyConfig, ReadsAfreshOnEveryCall)
{
    Open("ProxyType=1\nProxyAddress=proxy.lan\nProxyPort=3128\nProxyUser=alice\n");
    lyr::config::set_string("Connection", "ProxyPass", "first");
    const auto before = Transport::LoadProxyConfig();
    EXPECT_EQ(before.password, "first");

    lyr::config::set_int("Connection", "ProxyType", 2);
    lyr::config::set_int("Connection", "ProxyPort", 1080);
    lyr::config::set_string("Connection", "ProxyPass", "second");
    const auto after = Transport::LoadProxyConfig();
    EXPECT_EQ(after.type, 2);
    EXPECT_EQ(after.port, 1080);
    EXPECT_EQ(after.password, "second");
    EXPECT_EQ(before.type, 1); // a copy already handed out does not change
}
