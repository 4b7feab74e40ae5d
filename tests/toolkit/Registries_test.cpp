/*
 * Exercises the JSON loaders for locales and themes, the registries that pick one by language or
 * name, and the blocking framework loop. The loaders return false on failure and keep the error on
 * the object, while the registry calls fill an error passed by the caller. Registered lists and
 * the current selection are shared by free functions, so each registry test sets its own list
 * before selecting, and later lookups read whatever was selected last.
 */
#include "toolkit/framework.h"
#include "toolkit/locale.h"
#include "toolkit/locale_impl.h"
#include "toolkit/theme.h"
#include "toolkit/theme_impl.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// The repeated date_time section and the numeric "n" are deliberate: they drive the override and
// skip checks below.
const char* kEnglish = R"({"sections": [{"type": "date_time", "yesterday": "Yesterday", "may": "May", "n": 5},
                                         {"type": "main", "title": "T"}, {"type": "date_time", "may": "MAY"}]})";

} // namespace

TEST(Locale, LoadsSectionsAndReportsBadFiles)
{
    lyr::locale_impl locale(lyr::locale_type::eng, "English");
    EXPECT_TRUE(locale.load_json(kEnglish));
    EXPECT_EQ(locale.get_name(), "English");
    EXPECT_EQ(locale.get("date_time", "yesterday"), "Yesterday");
    EXPECT_EQ(locale.get("date_time", "may"), "MAY"); // a later section of the same type wins
    EXPECT_EQ(locale.get("date_time", "n"), "");       // not a string: skipped
    // The "type" key only names the section and is not stored as a text.
    EXPECT_EQ(locale.get("date_time", "type"), "");
    EXPECT_EQ(locale.get("nothing", "here"), "");

    // Well-formed JSON without "sections" gets the same error type as text that does not parse.
    EXPECT_FALSE(locale.load_json(R"({"other": []})"));
    EXPECT_EQ(locale.get_error().type, lyr::error_type::invalid_json);
    EXPECT_EQ(locale.get_error().component, "locale_impl::load_json()");
    // Searching backwards from position 0 can match only there, so this is a prefix check that
    // leaves the rest of the message open.
    EXPECT_EQ(locale.get_error().message.rfind("Error reading locale json: ", 0), 0u);
    EXPECT_FALSE(locale.load_json("{not json"));
    EXPECT_EQ(locale.get("main", "title"), "T"); // texts loaded before stay

    EXPECT_FALSE(locale.load_file("/nonexistent/en_locale.json"));
    EXPECT_EQ(locale.get_error().str(), "LYR error :: type: file_not_found, component: locale_impl::load_file(), "
                                        "message: Unable to open locale file: /nonexistent/en_locale.json errno: 2");
    EXPECT_EQ(lyr::str(lyr::locale_type::kaz), "kaz");
}

TEST(Locale, RegistryFallsBackToTheDefaultLanguage)
{
    tqtest::TempDir dir;
    tqtest::WriteFile(dir.file("en.json"), kEnglish);
    tqtest::WriteFile(dir.file("ru.json"), R"({"sections": [{"type": "date_time", "yesterday": "Вчера"}]})");
    lyr::set_app_locales({{lyr::locale_type::eng, "English", dir.file("en.json"), 0},
                          {lyr::locale_type::rus, "Русский", dir.file("ru.json"), 0}});
    // The default differs from the language selected first, so a fallback shows up in the name and
    // the text.
    lyr::set_default_locale(lyr::locale_type::rus);

    lyr::error error;
    EXPECT_TRUE(lyr::set_locale_from_type(lyr::locale_type::eng, error));
    EXPECT_EQ(lyr::locale("date_time", "yesterday"), "Yesterday");
    // Success here means that some locale was loaded, not the one requested: type 7 has no entry,
    // so the Russian default is used.
    EXPECT_TRUE(lyr::set_locale_from_type(static_cast<lyr::locale_type>(7), error)); // not registered
    EXPECT_EQ(lyr::get_locale()->get_name(), "Русский");
    EXPECT_EQ(lyr::locale("date_time", "yesterday"), "Вчера");

    // Selecting English worked earlier, so the failure after this removal shows that each
    // selection reads the file again.
    std::filesystem::remove(dir.file("en.json"));
    EXPECT_FALSE(lyr::set_locale_from_type(lyr::locale_type::eng, error));
    EXPECT_EQ(error.type, lyr::error_type::file_not_found);
    EXPECT_NE(lyr::get_locale(), nullptr); // replaced even when loading failed
    EXPECT_EQ(lyr::get_default_system_locale(), lyr::locale_type::eng);
}

TEST(Theme, LoadsControlsAndImagesAndFallsBackToDark)
{
    lyr::theme_impl theme("dark");
    // Image bytes may be separated by a comma, a space or both; the four values here use all three
    // forms.
    EXPECT_TRUE(theme.load_json(R"({"controls": [{"type": "button", "background": "#1e2f3a", "size": 12,
                                                  "label": "x"}],
                                    "images": [{"dot": "0x89, 0x50,0x4e 0x47"}]})"));
    EXPECT_EQ(theme.get_color("button", "background"), 0x1e2f3a);
    EXPECT_EQ(theme.get_dimension("button", "size"), 12);
    EXPECT_EQ(theme.get_string("button", "label"), "x");
    EXPECT_EQ(theme.get_image("dot"), (std::vector<std::uint8_t>{0x89, 0x50, 0x4e, 0x47}));
    EXPECT_FALSE(theme.load_json(R"({"controls": []})")); // "images" is required
    EXPECT_EQ(theme.get_error().type, lyr::error_type::invalid_json);

    tqtest::TempDir dir;
    tqtest::WriteFile(dir.file("dark.json"), R"({"controls": [{"type": "w", "c": "#010203"}], "images": []})");
    // Registering light.json without creating it is accepted; the missing file is reported only
    // when that theme is selected.
    lyr::set_app_themes({{"dark", dir.file("dark.json"), 0}, {"light", dir.file("light.json"), 0}});
    lyr::error error;
    EXPECT_TRUE(lyr::set_default_theme_from_name("blue", error)); // unknown: "dark"
    EXPECT_EQ(lyr::theme_color("w", "c"), 0x010203);
    EXPECT_FALSE(lyr::set_default_theme_from_name("light", error)); // registered, file missing
    EXPECT_EQ(error.type, lyr::error_type::file_not_found);
}

TEST(Framework, RunBlocksUntilStopFromAnotherThread)
{
    // Two threads call run(): whichever comes second finds the loop running and returns at
    // once, which is the signal that the first one is inside the loop, whatever the order
    // the threads were scheduled in.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> returned; // guarded by mutex
    lyr::error second_error;   // guarded by mutex
    // The lambda captures the test's locals by reference, so both threads have to be joined before
    // the test returns.
    auto caller = [&](int id) {
        lyr::framework::run();
        std::lock_guard lock(mutex);
        // Only the first caller to return records the error; the one released later by stop()
        // finds the list filled and leaves it alone.
        if (returned.empty())
            second_error = lyr::framework::get_error();
        returned.push_back(id);
        changed.notify_all();
    };
    std::thread first(caller, 1);
    std::thread second(caller, 2);
    {
        std::unique_lock lock(mutex);
        // The predicate covers a caller that returned before this wait began, and the time limit
        // keeps a broken run() from hanging here.
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return !returned.empty(); }));
        EXPECT_EQ(returned.size(), 1u); // the other caller is still blocked in the loop
        EXPECT_EQ(second_error.type, lyr::error_type::already_started);
    }
    // The lock is released before this point because the freed caller needs the mutex to record
    // its id; holding it across the joins would deadlock.
    lyr::framework::stop();
    first.join();
    second.join();
    // No lock is needed: both joins have completed, so the writes to the list are finished and
    // visible.
    EXPECT_EQ(returned.size(), 2u);
}
