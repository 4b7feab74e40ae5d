// Theme files and the theme registry: every value kind, the colour and image readers, the
// loaders' error texts, lookups with their fallbacks, cycling, and a failed reload that
// leaves the theme in use alone.

#include "tests/support/TempDir.h"
#include "toolkit/theme_impl.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace
{

// The two "window" objects overlap in border_width, 2 and then 3, to show which one counts. The
// image bytes are separated by a comma with a space, a comma alone and a space alone, and all of
// these must be read.
const char* kDark = R"({"controls": [
    {"type": "window", "background": "#1e2f3a", "border_width": 2, "caption": "Tessellink",
     "caption_font": {"name": "DejaVu Sans", "size": 14, "decorations": "bold italic"}},
    {"type": "window", "border_width": 3}],
  "images": [{"window_pin": "0x89, 0x50,0x4E 0x47"}]})";

} // namespace

TEST(Theme, ReadsEveryKindOfValue)
{
    lyr::theme_impl theme("dark");
    // Everything in this text must load without an error, including the malformed colours and the
    // kinds of value that are ignored. What is refused is covered by the loader error test below.
    ASSERT_TRUE(theme.load_json(R"({"controls": [{"type": "c",
        "six": "#a1b2c3", "eight": "#ffa1b2c3", "lone": "#", "letters": "#xyz", "trailing": "#12zz",
        "plain": 16777215, "negative": -5, "big": 4294967297,
        "text": "hello", "fraction": 2.5, "flag": true, "nothing": null, "list": [1],
        "object": {"a": 1}, "caption_font": {}, "time_font": {"decorations": "underline strike"},
        "title_font": "not an object"}], "images": []})"))
        << theme.get_error().str();
    EXPECT_EQ(theme.get_color("c", "six"), 0xa1b2c3u);
    EXPECT_EQ(theme.get_color("c", "eight"), 0xa1b2c3u) << "of eight digits the first two are dropped";
    // Digits are read up to the first character that is not hexadecimal. "#" and "#xyz" have none
    // and give 0, while "#12zz" gives 0x12. None of them counts as a load error.
    EXPECT_EQ(theme.get_color("c", "lone"), 0u);
    EXPECT_EQ(theme.get_color("c", "letters"), 0u);
    EXPECT_EQ(theme.get_color("c", "trailing"), 0x12u);
    EXPECT_EQ(theme.get_color("c", "plain"), 0xFFFFFFu);
    EXPECT_EQ(theme.get_dimension("c", "negative"), -5);
    // 4294967297 is 2^32 + 1, so 1 remains. This wrapping applies to keys without a range check;
    // border_width, round and font sizes are refused instead when out of range.
    EXPECT_EQ(theme.get_dimension("c", "big"), 1) << "a larger integer keeps its low 32 bits";
    EXPECT_EQ(theme.get_string("c", "text"), "hello");
    // Fractions, booleans, null, arrays and objects under an ordinary key are stored neither as
    // numbers nor as texts, so both getters answer as they do for an absent key.
    for (const char* ignored : {"fraction", "flag", "nothing", "list", "object"})
    {
        EXPECT_EQ(theme.get_dimension("c", ignored), 0) << ignored;
        EXPECT_EQ(theme.get_string("c", ignored), "") << ignored;
    }
    // An empty font object is filled from the defaults. Decoration words add up as bits:
    // "underline strike" gives 12 here and "bold italic" gives 3 in the next test, so the two
    // pairs share no bit.
    EXPECT_EQ(theme.get_font("c", "caption_font"), (lyr::font{"Segoe UI", 18, 0}));
    EXPECT_EQ(theme.get_font("c", "time_font").decorations, 12u);
    EXPECT_EQ(theme.get_string("c", "title_font"), "not an object") << "a font key with a text is a text";
    EXPECT_EQ(theme.get_font("c", "title_font"), lyr::font{});
    // "type" only selects the control that the other keys belong to; it is not kept as a value of
    // its own.
    EXPECT_EQ(theme.get_string("c", "type"), "");

    // Colours and dimensions share one table; absent values answer 0 or empty.
    theme.set_dimension("list", "round", 5);
    EXPECT_EQ(theme.get_color("list", "round"), 5u);
    // The value has 33 bits. The low 32, 0xFF000000, are kept as a signed number, -16777216.
    // get_color widens that with its sign, so the upper half may be all ones where long has 64
    // bits, and the check masks it off.
    theme.set_color("list", "round", 0x1FF000000ull);
    EXPECT_EQ(theme.get_dimension("list", "round"), static_cast<std::int32_t>(0xFF000000u));
    EXPECT_EQ(theme.get_color("list", "round") & 0xFF000000ul, 0xFF000000ul) << "widened with its sign";
    EXPECT_EQ(theme.get_color("no", "pair"), 0u);
    EXPECT_EQ(theme.get_string("no", "pair"), "");
    EXPECT_TRUE(theme.get_image("none").empty());
}

TEST(Theme, LaterValuesWinAndImagesAreRead)
{
    lyr::theme_impl theme("dark");
    ASSERT_TRUE(theme.load_json(kDark));
    EXPECT_EQ(theme.get_dimension("window", "border_width"), 3) << "a later control object of one type wins";
    // Objects of one type are merged key by key: the second "window" object has no background, and
    // the first one's survives.
    EXPECT_EQ(theme.get_color("window", "background"), 0x1e2f3au);
    EXPECT_EQ(theme.get_font("window", "caption_font"), (lyr::font{"DejaVu Sans", 14, 3}));
    EXPECT_EQ(theme.get_image("window_pin"), (std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47}));

    // A group that is not a whole hexadecimal number gives no byte; a short tail is dropped.
    lyr::theme_impl images("x");
    // The text gives 0x01, then 0x8G is reported and skipped, then 0x02 is read, and the three
    // characters of 0x0 are too few for a byte. The load returns false, yet both images are
    // stored, and the error still names 0x8G.
    EXPECT_FALSE(images.load_json(R"({"controls": [], "images": [{"a": "0x01, 0x8G, 0x02, 0x0"}, {"b": "0x10"}]})"));
    EXPECT_EQ(images.get_error().str(), "LYR error :: type: invalid_value, component: theme_impl::load_json(), "
                                        "message: Error reading theme image json: a, value: 0x8G");
    EXPECT_EQ(images.get_image("a"), (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(images.get_image("b"), (std::vector<std::uint8_t>{0x10})) << "loading went on";
}

TEST(Theme, LoaderErrorsKeepWhatWasReadBefore)
{
    // `message_start` is only a prefix, because for malformed JSON the rest of the message is not
    // fixed here. `name` labels a failure and also serves to find a case again below.
    struct Case
    {
        const char* name;
        const char* json;
        lyr::error_type type;
        const char* message_start;
    };
    // Broken structure gives invalid_json, and a well-formed value out of range gives
    // invalid_value. 4294967313 is 2^32 + 17 and would become a plausible 17 if cut to 32 bits, so
    // the range must be checked before narrowing. The colour has 17 hexadecimal digits, one more
    // than 64 bits hold. "no images" is used by its index 3 below, so new cases belong after it.
    const std::vector<Case> cases = {
        {"malformed", "{not json", lyr::error_type::invalid_json, "Error reading theme json: "},
        {"comment", R"({"controls": [], "images": []} // no)", lyr::error_type::invalid_json, "Error reading theme json: "},
        {"no controls", R"({"images": []})", lyr::error_type::invalid_json, "Error reading theme json: "},
        {"no images", R"({"controls": [{"type": "w", "kept": 1}]})", lyr::error_type::invalid_json,
         "Error reading theme json: "},
        {"type not a text", R"({"controls": [{"type": 5}], "images": []})", lyr::error_type::invalid_json,
         "Error reading theme json: "},
        {"control not an object", R"({"controls": [7], "images": []})", lyr::error_type::invalid_json,
         "Error reading theme json: "},
        {"image not a text", R"({"controls": [], "images": [{"a": 5}]})", lyr::error_type::invalid_json,
         "Error reading theme json: "},
        {"font size not a number", R"({"controls": [{"type": "w", "font": {"size": "x"}}], "images": []})",
         lyr::error_type::invalid_json, "Error reading theme json: "},
        {"colour too large", R"({"controls": [{"type": "w", "c": "#11112222333344445", "kept": 1}], "images": []})",
         lyr::error_type::invalid_value,
         "Error reading color in control: w, key: c, value: 0x11112222333344445"},
        // Sizes no theme means, which overflow the drawing arithmetic further on.
        {"font size past 32 bits' end", R"({"controls": [{"type": "w", "font": {"size": 2147483647}}], "images": []})",
         lyr::error_type::invalid_value, "Error reading font size in control: w, key: font, value: 2147483647"},
        {"font size wrapping to a small one",
         R"({"controls": [{"type": "w", "caption_font": {"size": 4294967313}}], "images": []})",
         lyr::error_type::invalid_value, "Error reading font size in control: w, key: caption_font, value: 4294967313"},
        {"negative font size", R"({"controls": [{"type": "w", "font": {"size": -1}}], "images": []})",
         lyr::error_type::invalid_value, "Error reading font size in control: w, key: font, value: -1"},
        {"huge fractional font size", R"({"controls": [{"type": "w", "font": {"size": 1e300}}], "images": []})",
         lyr::error_type::invalid_value, "Error reading font size in control: w, key: font, value: 1e+300"},
        {"border past 32 bits' end", R"({"controls": [{"type": "w", "border_width": 2147483647}], "images": []})",
         lyr::error_type::invalid_value, "Error reading dimension in control: w, key: border_width, value: 2147483647"},
        {"negative corner radius", R"({"controls": [{"type": "w", "round": -3}], "images": []})",
         lyr::error_type::invalid_value, "Error reading dimension in control: w, key: round, value: -3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new theme for each case, so neither an error nor a value carries over from the one
        // before.
        lyr::theme_impl theme("t");
        EXPECT_FALSE(theme.load_json(c.json));
        EXPECT_EQ(theme.get_error().type, c.type);
        EXPECT_EQ(theme.get_error().component, "theme_impl::load_json()");
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(theme.get_error().message.rfind(c.message_start, 0), 0u) << theme.get_error().message;
    }
    lyr::theme_impl partial("t");
    // The controls are stored before the missing "images" is noticed. A failed load therefore
    // leaves a half-filled theme, and a caller who needs all or nothing has to load into a
    // separate object.
    EXPECT_FALSE(partial.load_json(cases[3].json));
    EXPECT_EQ(partial.get_dimension("w", "kept"), 1) << "values stored before the failure stay";
    const auto bad_colour = std::find_if(cases.begin(), cases.end(),
                                         [](const Case& c) { return std::string_view(c.name) == "colour too large"; });
    // Stops the test before the iterator is dereferenced if the case has been renamed.
    ASSERT_NE(bad_colour, cases.end());
    lyr::theme_impl colour("t");
    EXPECT_FALSE(colour.load_json(bad_colour->json));
    EXPECT_EQ(colour.get_dimension("w", "kept"), 1) << "a bad colour is skipped and loading goes on";
    EXPECT_EQ(colour.get_color("w", "c"), 0u);

    // Sizes in range, the bounds included, are read as they are; a refused one is not stored.
    lyr::theme_impl sizes("t");
    // Both ends of the font size range, 0 and 1024, are accepted, as are a border_width of 4096
    // and a corner radius of 0. The next theme goes one past the two upper limits.
    EXPECT_TRUE(sizes.load_json(R"({"controls": [{"type": "w", "font": {"size": 1024}, "time_font": {"size": 0},
        "border_width": 4096, "round": 0}], "images": []})"))
        << sizes.get_error().str();
    EXPECT_EQ(sizes.get_font("w", "font").size, 1024);
    EXPECT_EQ(sizes.get_font("w", "time_font").size, 0);
    EXPECT_EQ(sizes.get_dimension("w", "border_width"), 4096);
    lyr::theme_impl refused("t");
    EXPECT_FALSE(refused.load_json(R"({"controls": [{"type": "w", "font": {"size": 1025}, "border_width": 4097,
        "kept": 1}], "images": []})"));
    // A refused size drops its whole font, so the lookup answers as if the key were absent. "kept"
    // comes after both refused values and is still read, so one bad value does not end the load.
    EXPECT_EQ(refused.get_font("w", "font"), lyr::font{});
    EXPECT_EQ(refused.get_dimension("w", "border_width"), 0);
    EXPECT_EQ(refused.get_dimension("w", "kept"), 1);

    lyr::theme_impl missing("t");
    EXPECT_FALSE(missing.load_file("/nonexistent/dark.json"));
    // The whole text is compared, including errno 2, which is ENOENT on Linux.
    EXPECT_EQ(missing.get_error().str(), "LYR error :: type: file_not_found, component: theme_impl::load_file(), "
                                         "message: Unable to open theme file: /nonexistent/dark.json errno: 2");
}

TEST(Theme, LoadThemeCopiesValuesButNotImages)
{
    lyr::theme_impl source("dark");
    ASSERT_TRUE(source.load_json(kDark));
    lyr::theme_impl custom("list");
    // The image and the 9 are there to be tested by the copy: load_theme must overwrite the
    // dimension with the source's 3 but leave the target's own image and its name alone.
    custom.set_image("own", {1, 2});
    custom.set_dimension("window", "border_width", 9);
    custom.load_theme(source);
    EXPECT_EQ(custom.get_dimension("window", "border_width"), 3);
    EXPECT_EQ(custom.get_string("window", "caption"), "Tessellink");
    EXPECT_EQ(custom.get_font("window", "caption_font").size, 14);
    EXPECT_TRUE(custom.get_image("window_pin").empty());
    EXPECT_EQ(custom.get_image("own"), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(custom.get_name(), "list");
    // An implementation that cleared the target before copying would lose every value here.
    custom.load_theme(custom); // onto itself: nothing changes
    EXPECT_EQ(custom.get_dimension("window", "border_width"), 3);
}

TEST(ThemeRegistry, LookupsFallBackOnlyForANullTheme)
{
    // With no default theme set, the free lookup functions answer 0 or empty and do not fail, so
    // they can be called before a theme has been loaded.
    EXPECT_EQ(lyr::get_theme_error().type, lyr::error_type::ok) << "no default theme yet";
    EXPECT_EQ(lyr::theme_color("window", "background"), 0u);
    EXPECT_EQ(lyr::theme_string("window", "caption"), "");
    EXPECT_EQ(lyr::theme_font("window", "caption_font"), lyr::font{});
    EXPECT_TRUE(lyr::theme_image("window_pin").empty());

    ASSERT_TRUE(lyr::set_default_theme_from_json("dark", kDark));
    EXPECT_EQ(lyr::theme_color("window", "background"), 0x1e2f3au);
    EXPECT_EQ(lyr::theme_dimension("window", "border_width"), 3);
    EXPECT_EQ(lyr::theme_string("window", "caption"), "Tessellink");
    EXPECT_EQ(lyr::theme_font("window", "caption_font").name, "DejaVu Sans");
    EXPECT_EQ(lyr::theme_image("window_pin").size(), 4u);

    const auto custom = lyr::make_custom_theme("mine", R"({"controls": [{"type": "window", "x": 1}], "images": []})");
    // The default theme has 0x1e2f3a for this key, but only a null theme falls back to it. A
    // custom theme has to bring every value its controls need.
    EXPECT_EQ(lyr::theme_color("window", "background", custom), 0u) << "a given theme is not completed";
    EXPECT_EQ(lyr::theme_dimension("window", "x", custom), 1);
    // The result is not null even for broken text, so a caller learns of the failure only by
    // asking the returned theme for its error. Making custom themes leaves the default one alone,
    // as the name check below shows.
    const auto broken = lyr::make_custom_theme("bad", "{");
    EXPECT_EQ(broken->get_error().type, lyr::error_type::invalid_json) << "returned whatever the outcome";
    EXPECT_EQ(lyr::get_default_theme()->get_name(), "dark");

    lyr::set_default_theme_empty("empty");
    EXPECT_EQ(lyr::get_default_theme()->get_name(), "empty");
    EXPECT_EQ(lyr::theme_color("window", "background"), 0u);
}

TEST(ThemeRegistry, NamesFallBackCycleAndAFailedReloadKeepsTheThemeInUse)
{
    tqtest::TempDir dir;
    tqtest::WriteFile(dir.file("dark.json"), kDark);
    tqtest::WriteFile(dir.file("light.json"), R"({"controls": [{"type": "window", "background": "#ffffff"}], "images": []})");
    // The order of this list is the order of cycling. Both themes live in files so that one can be
    // spoiled and then removed further down.
    lyr::set_app_themes({{"dark", dir.file("dark.json"), 0}, {"light", dir.file("light.json"), 0}});
    lyr::set_current_app_theme("dark");
    // Each call moves the position on and wraps at the end: from dark to light, dark and light.
    // The unknown "blue" leaves it at light, so the next answer is dark.
    EXPECT_EQ(lyr::get_next_app_theme(), "light");
    EXPECT_EQ(lyr::get_next_app_theme(), "dark");
    EXPECT_EQ(lyr::get_next_app_theme(), "light");
    lyr::set_current_app_theme("blue"); // not registered: the position stays
    EXPECT_EQ(lyr::get_next_app_theme(), "dark");
    EXPECT_EQ(lyr::get_app_theme("light").file, dir.file("light.json"));
    // An unregistered name is answered with the record of "dark", and loading by name below relies
    // on the same fallback.
    EXPECT_EQ(lyr::get_app_theme("blue").name, "dark");

    lyr::error error;
    ASSERT_TRUE(lyr::set_default_theme_from_name("blue", error)) << error.str();
    EXPECT_EQ(lyr::get_default_theme()->get_name(), "blue") << "the fallback's file under the requested name";
    EXPECT_EQ(lyr::theme_color("window", "background"), 0x1e2f3au);
    ASSERT_TRUE(lyr::set_default_theme_from_name("light", error));
    EXPECT_EQ(lyr::theme_color("window", "background"), 0xffffffu);

    // A theme file that went bad or missing: the error is told and the light theme stays.
    tqtest::WriteFile(dir.file("dark.json"), R"({"controls": [{"type": "window", "background": "#000000"}]})");
    EXPECT_FALSE(lyr::set_default_theme_from_name("dark", error));
    EXPECT_EQ(error.type, lyr::error_type::invalid_json);
    EXPECT_EQ(lyr::get_default_theme()->get_name(), "light");
    EXPECT_EQ(lyr::theme_color("window", "background"), 0xffffffu);
    // get_theme_error speaks for the theme in use, which loaded well. The failed attempt is
    // reported through `error` alone.
    EXPECT_EQ(lyr::get_theme_error().type, lyr::error_type::ok);
    std::filesystem::remove(dir.file("dark.json"));
    EXPECT_FALSE(lyr::set_default_theme_from_file("dark", dir.file("dark.json")));
    EXPECT_FALSE(lyr::set_default_theme_from_json("dark", "{"));
    EXPECT_EQ(lyr::get_default_theme()->get_name(), "light");
    // A caption font no window could draw is refused the same way.
    EXPECT_FALSE(lyr::set_default_theme_from_json(
        "dark", R"({"controls": [{"type": "window", "caption_font": {"size": 2147483647}}], "images": []})"));
    EXPECT_EQ(lyr::get_default_theme()->get_name(), "light");

    // No record of the fallback either: an empty path.
    lyr::set_app_themes({{"light", dir.file("light.json"), 0}});
    EXPECT_FALSE(lyr::set_default_theme_from_name("blue", error));
    EXPECT_EQ(error.str(), "LYR error :: type: file_not_found, component: theme_impl::load_file(), "
                           "message: Unable to open theme file:  errno: 2");
    EXPECT_EQ(lyr::get_next_app_theme(), "light") << "one theme: always that one";
    // With nothing registered, the next name is an empty text. This also leaves the shared list
    // empty for the tests that follow.
    lyr::set_app_themes({});
    EXPECT_EQ(lyr::get_next_app_theme(), "");
}
