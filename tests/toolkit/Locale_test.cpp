// Locale files and the locale registry: texts, merging, error texts, lookups without a
// locale, the language codes, cycling, fallbacks, and a failed reload that keeps the locale
// in use.

#include "tests/support/TempDir.h"
#include "toolkit/locale_impl.h"
#include "toolkit/locale_selector.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

// Exercises locale texts at two levels: single lyr::locale_impl objects filled from JSON or from
// each other, then the registry shared by free functions such as lyr::locale. The object tests use
// only local instances, so they can run in any order. The registry test is one long sequence over
// shared state: each step starts from the list, default and current locale left by the steps
// before it. kEnglish serves both levels and packs a repeated section, escapes and values that are
// not texts into one document.
const char* kEnglish = R"({"sections": [
    {"type": "date_time", "yesterday": "Yesterday", "may": "May", "n": 5, "b": true, "z": null, "a": [], "o": {}},
    {"type": "main", "title": "Tab\tand \u00e9"},
    {"type": "date_time", "may": "MAY"}]})";

} // namespace

TEST(Locale, ReadsTextsAndMergesSections)
{
    lyr::locale_impl locale(lyr::locale_type::eng, "English");
    ASSERT_TRUE(locale.load_json(kEnglish)) << locale.get_error().str();
    EXPECT_EQ(locale.get_name(), "English");
    EXPECT_EQ(locale.get_type(), lyr::locale_type::eng);
    EXPECT_EQ(locale.get("date_time", "yesterday"), "Yesterday");
    // Merging goes key by key: "may" is replaced, while "yesterday", present only in the first
    // section, survives.
    EXPECT_EQ(locale.get("date_time", "may"), "MAY") << "a later section of the same type wins";
    EXPECT_EQ(locale.get("main", "title"), "Tab\tand \xC3\xA9") << "escapes resolved";
    // Values that are not strings are skipped without failing the load, and "type" only names the
    // section. All read as empty, just like a missing key.
    for (const char* ignored : {"n", "b", "z", "a", "o", "type"})
        EXPECT_EQ(locale.get("date_time", ignored), "") << ignored;
    EXPECT_EQ(locale.get("Date_time", "yesterday"), "") << "keys are case-sensitive";

    lyr::locale_impl copy(lyr::locale_type::rus, "Русский");
    copy.set("only", "here", "x");
    // Loading from another locale replaces the whole set of texts, so "only"/"here" disappears,
    // but the target keeps its own name.
    copy.load_locale(locale);
    EXPECT_EQ(copy.get("date_time", "yesterday"), "Yesterday");
    EXPECT_EQ(copy.get("only", "here"), "");
    EXPECT_EQ(copy.get_name(), "Русский");
}

TEST(Locale, LoaderErrorsKeepTextsReadBefore)
{
    // The order matters: the partial load below picks the third entry by its index.
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"malformed", "{"},
        {"no sections", R"({"other": []})"},
        {"section without type", R"({"sections": [{"type": "s", "kept": "k"}, {"x": "y"}]})"},
        {"type not a text", R"({"sections": [{"type": 1}]})"},
        {"section not an object", R"({"sections": ["s"]})"},
        {"trailing text", R"({"sections": []} x)"},
    };
    for (const auto& [name, json] : bad)
    {
        SCOPED_TRACE(name);
        lyr::locale_impl locale(lyr::locale_type::eng, "English");
        EXPECT_FALSE(locale.load_json(json));
        EXPECT_EQ(locale.get_error().type, lyr::error_type::invalid_json);
        EXPECT_EQ(locale.get_error().component, "locale_impl::load_json()");
        // rfind with position 0 matches only at the start, so this is a prefix check; the rest of
        // the message may differ from case to case.
        EXPECT_EQ(locale.get_error().message.rfind("Error reading locale json: ", 0), 0u);
    }
    lyr::locale_impl partial(lyr::locale_type::eng, "English");
    // The first section is stored before the second one fails for want of a type. A false result
    // therefore does not mean that the object is unchanged.
    EXPECT_FALSE(partial.load_json(bad[2].second));
    EXPECT_EQ(partial.get("s", "kept"), "k");

    lyr::locale_impl missing(lyr::locale_type::eng, "English");
    EXPECT_FALSE(missing.load_file("/nonexistent/en_locale.json"));
    EXPECT_EQ(missing.get_error().str(), "LYR error :: type: file_not_found, component: locale_impl::load_file(), "
                                         "message: Unable to open locale file: /nonexistent/en_locale.json errno: 2");
}

TEST(Locale, LanguageCodes)
{
    // Pins the numeric values as well as the codes: an enumerator inserted in the middle would
    // shift the later ones. 183 is the last valid value; 184 and -1 lie just outside and give an
    // empty code.
    const std::vector<std::pair<int, std::string_view>> codes = {
        {0, "abk"}, {11, "are"}, {28, "chi"},  {40, "eng"},  {54, "ger"},  {63, "him"},  {81, "kaz"},
        {97, "lut"}, {99, "mtz"}, {104, "mit"}, {119, "ili"}, {132, "rum"}, {134, "run"}, {135, "rus"},
        {183, "zul"}, {184, ""},  {-1, ""},
    };
    for (const auto& [value, code] : codes)
        EXPECT_EQ(lyr::str(static_cast<lyr::locale_type>(value)), code) << value;
}

TEST(LocaleRegistry, LookupsCyclingFallbacksAndAFailedReload)
{
    // These first checks hold only while nothing else in the process has set a locale or
    // registered a list.
    EXPECT_EQ(lyr::locale("date_time", "yesterday"), "") << "no locale yet";
    EXPECT_EQ(lyr::get_locale_error().type, lyr::error_type::ok);
    EXPECT_EQ(lyr::get_next_app_locale(), lyr::locale_type::eng) << "none registered";
    EXPECT_EQ(lyr::get_default_system_locale(), lyr::locale_type::eng);
    lyr::set_locale_value("s", "k", "nowhere"); // no locale: nothing happens

    tqtest::TempDir dir;
    tqtest::WriteFile(dir.file("en.json"), kEnglish);
    tqtest::WriteFile(dir.file("ru.json"), R"({"sections": [{"type": "date_time", "yesterday": "Вчера"}]})");
    tqtest::WriteFile(dir.file("kk.json"), R"({"sections": [{"type": "date_time", "yesterday": "Кеше"}]})");
    // The order of this list is the order of cycling.
    lyr::set_app_locales({{lyr::locale_type::eng, "English", dir.file("en.json"), 0},
                          {lyr::locale_type::rus, "Русский", dir.file("ru.json"), 0},
                          {lyr::locale_type::kaz, "Қазақ", dir.file("kk.json"), 0}});
    lyr::set_default_locale(lyr::locale_type::rus);
    lyr::set_current_app_locale(lyr::locale_type::eng);
    // Each call also moves the position on: from eng to rus, then kaz, then round to eng again.
    EXPECT_EQ(lyr::get_next_app_locale(), lyr::locale_type::rus);
    EXPECT_EQ(lyr::get_next_app_locale(), lyr::locale_type::kaz);
    EXPECT_EQ(lyr::get_next_app_locale(), lyr::locale_type::eng);

    lyr::error error;
    ASSERT_TRUE(lyr::set_locale_from_type(lyr::locale_type::kaz, error)) << error.str();
    EXPECT_EQ(lyr::locale("date_time", "yesterday"), "Кеше");
    // 7 is not in the list, so the default set above, rus, is loaded, and the locale reports that
    // type rather than 7.
    ASSERT_TRUE(lyr::set_locale_from_type(static_cast<lyr::locale_type>(7), error));
    EXPECT_EQ(lyr::get_locale()->get_name(), "Русский") << "an unregistered number loads the fallback";
    EXPECT_EQ(lyr::get_locale()->get_type(), lyr::locale_type::rus);
    lyr::set_locale_value("extra", "key", "value");
    EXPECT_EQ(lyr::locale("extra", "key"), "value");

    // A language file that went missing or bad: the error is told and Russian stays.
    std::filesystem::remove(dir.file("en.json"));
    EXPECT_FALSE(lyr::set_locale_from_type(lyr::locale_type::eng, error));
    EXPECT_EQ(error.type, lyr::error_type::file_not_found);
    EXPECT_EQ(lyr::get_locale()->get_name(), "Русский");
    EXPECT_EQ(lyr::locale("date_time", "yesterday"), "Вчера");
    EXPECT_FALSE(lyr::set_locale_from_json(lyr::locale_type::eng, "English", "{"));
    EXPECT_FALSE(lyr::set_locale_from_file(lyr::locale_type::eng, "English", dir.file("en.json")));
    EXPECT_EQ(lyr::get_locale()->get_name(), "Русский");
    // This error belongs to the locale in use, so the failed loads leave no trace in it.
    EXPECT_EQ(lyr::get_locale_error().type, lyr::error_type::ok);

    ASSERT_TRUE(lyr::set_locale_from_json(lyr::locale_type::eng, "English", kEnglish));
    EXPECT_EQ(lyr::locale("date_time", "may"), "MAY");

    // Neither the number nor the fallback registered: an empty path.
    lyr::set_app_locales({{lyr::locale_type::kaz, "Қазақ", dir.file("kk.json"), 0}});
    // The new list replaces the old one, and the default is still rus, which is gone too; the
    // lookup then yields an entry of type 0.
    EXPECT_EQ(lyr::get_app_locale(lyr::locale_type::eng).type, static_cast<lyr::locale_type>(0));
    EXPECT_FALSE(lyr::set_locale_from_type(lyr::locale_type::eng, error));
    EXPECT_EQ(error.message, "Unable to open locale file:  errno: 2");

    lyr::set_locale_empty(lyr::locale_type::kaz, "Қазақ");
    // "may" was still "MAY" from the last successful load, since the failed one changed nothing;
    // the empty locale drops it.
    EXPECT_EQ(lyr::locale("date_time", "may"), "");
}
