#include "controller/Controller.h"

#include "app/config.h"
#include "tests/support/SettingsFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A new [Connection] means TLS; only an explicit Secure 0 asks for a plain link.
TEST(SecureSetting, TlsUnlessTurnedOff)
{
    struct Case
    {
        std::string content;
        bool secure;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"[Connection]\nAddress=srv:8778\n", true},
        {"[Connection]\nSecure=1\n", true},
        {"[Connection]\nSecure=0\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        tqtest::SettingsFile settings(c.content);
        ASSERT_TRUE(settings.ok());
        EXPECT_EQ(Controller::LoadSecureSetting(), c.secure);
    }
}

} // namespace
