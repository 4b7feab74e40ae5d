// The toolkit's plain records: error names and text form, event enumeration names, flag
// sets and the rect's point rule.

#include "toolkit/common.h"
#include "toolkit/error.h"
#include "toolkit/system_event.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Records, ErrorNamesAndTextForm)
{
    // The last two rows, 7 and -1, match no named error, and the lookup must answer them with
    // empty text.
    const std::vector<std::pair<int, std::string_view>> names = {
        {0, "ok"},           {1, "file_not_found"}, {2, "invalid_json"}, {3, "invalid_value"},
        {4, "system_error"}, {5, "no_handle"},      {6, "already_started"}, {7, ""}, {-1, ""},
    };
    for (const auto& [value, name] : names)
        EXPECT_EQ(lyr::str(static_cast<lyr::error_type>(value)), name) << value;

    // A default error carries type ok with empty component and message, yet every label is still
    // printed.
    EXPECT_EQ(lyr::error().str(), "LYR error :: type: ok, component: , message: ");
    EXPECT_EQ(lyr::error(lyr::error_type::no_handle, "graphic::init()", "Can't create the cairo surface").str(),
              "LYR error :: type: no_handle, component: graphic::init(), message: Can't create the cairo surface");

    // The name table is built once even when the first calls race.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { EXPECT_EQ(lyr::str(lyr::error_type::system_error), "system_error"); });
    // Each thread must be joined before the vector goes away, since destroying a joinable
    // std::thread terminates the program.
    for (auto& t : threads)
        t.join();
}

TEST(Records, EventNamesFlagsAndRects)
{
    EXPECT_EQ(lyr::to_string(lyr::system_event_type::device_connected), "device_connected");
    EXPECT_EQ(lyr::to_string(lyr::system_event_type::device_reordered), "device_reordered");
    // Unlike error names, which come back empty, an unnamed event or device value gives
    // "undefined".
    EXPECT_EQ(lyr::to_string(static_cast<lyr::system_event_type>(0)), "undefined");
    EXPECT_EQ(lyr::to_string(lyr::device_type::hid), "hid");
    EXPECT_EQ(lyr::to_string(lyr::device_type::smartcard), "smartcard");
    EXPECT_EQ(lyr::to_string(static_cast<lyr::device_type>(13)), "undefined");

    // The first argument counts the flags that follow, and they are combined bitwise: 0x41F with
    // 0x40 gives 0x45F, and 8, 1 and 4 give 13. A count of zero gives 0.
    EXPECT_EQ(lyr::flags_map<lyr::window_style>(2, 0x41F, 0x40), 0x45Fu);
    EXPECT_EQ(static_cast<int>(lyr::flags_map<lyr::event_type>(3, 8, 1, 4)), 13);
    EXPECT_EQ(static_cast<int>(lyr::flags_map<lyr::event_type>(0)), 0);
    EXPECT_EQ(lyr::frame, 0x41Fu);

    // Both corners belong to the rect, so x = 20 is inside and x = 21 is the first column outside.
    const lyr::rect r{10, 10, 20, 20};
    EXPECT_TRUE(r.contains(10, 10));
    EXPECT_TRUE(r.contains(20, 20));
    EXPECT_FALSE(r.contains(21, 20));
    EXPECT_EQ((lyr::rect{20, 0, 10, 5}).width(), -10) << "nothing normalises swapped edges";
    EXPECT_TRUE(lyr::rect{}.is_null());
}
