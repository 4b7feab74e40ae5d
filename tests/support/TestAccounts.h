#pragma once

// The people the tests sign in as: Ann and Bob sign in, Carl stays offline. One definition
// each, so a test that reads Ann's name, id or password back compares it with the account
// the server was given, never with a second spelling of it.

#include "tests/support/ConferenceTestServer.h"

#include <string>

namespace tqtest
{

inline TestAccount AnnAccount()
{
    TestAccount a("ann", "s3cret", 11, "Ann Lee");
    a.secureKey = std::string(64, 'a');
    return a;
}
inline TestAccount BobAccount()
{
    TestAccount a("bob", "b0b-pass", 12, "Bob Ray");
    a.secureKey = std::string(64, 'b');
    return a;
}
inline TestAccount CarlAccount()
{
    return TestAccount("carl", "c4rl-pass", 13, "Carl Oz");
}

} // namespace tqtest
