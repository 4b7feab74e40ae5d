// The three shipped languages: the file format the toolkit reads, every text the code asks
// for present in each, real translations in Russian and Kazakh, and format texts whose
// conversions match the arguments the program passes.

#include "tests/support/ResourceFiles.h"
#include "toolkit/locale_selector.h"

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace
{

using Texts = std::map<std::pair<std::string, std::string>, std::string>;

const char* const kLocales[] = {"en", "ru", "kk"};

std::string LocalePath(const std::string& code)
{
    return tqtest::ResourcesDir() + "/" + code + "_locale.json";
}

// Checks one file against the locale format and returns its texts, merged as the toolkit
// merges them (a later text of the same pair wins).
Texts ReadLocale(const std::string& code)
{
    Texts texts;
    const auto root = tqtest::ReadStrictJson(LocalePath(code));
    EXPECT_TRUE(root.is_object()) << code;
    EXPECT_TRUE(root.contains("sections") && root["sections"].is_array()) << code;
    if (!root.is_object() || !root.contains("sections") || !root["sections"].is_array())
        return texts;
    for (const auto& section : root["sections"])
    {
        EXPECT_TRUE(section.is_object()) << code;
        if (!section.is_object())
            continue;
        EXPECT_TRUE(section.contains("type") && section["type"].is_string()) << code << ": " << section.dump();
        if (!section.contains("type") || !section["type"].is_string())
            continue;
        const auto type = section["type"].get<std::string>();
        for (const auto& [key, value] : section.items())
        {
            if (key == "type")
                continue;
            // A member of any other kind would be skipped without a word by the loader.
            EXPECT_TRUE(value.is_string()) << code << ": " << type << "/" << key << " is not a text";
            if (value.is_string())
                texts[{type, key}] = value.get<std::string>();
        }
    }
    return texts;
}

bool HasCyrillic(const std::string& text)
{
    // Cyrillic and its Kazakh letters are encoded with lead bytes 0xD0 to 0xD3.
    for (unsigned char c : text)
        if (c >= 0xD0 && c <= 0xD3)
            return true;
    return false;
}

// Texts that are the same in every language: the product's name and its web address.
const std::set<std::pair<std::string, std::string>> kLanguageNeutral = {
    {"client", "title"}, {"about", "client"}, {"about", "vendor_url"}};

class LocalesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* code : kLocales)
            texts_[code] = ReadLocale(code);
    }
    std::map<std::string, Texts> texts_;
};

TEST_F(LocalesTest, EveryLanguageHasTheSameKeysAndNoEmptyText)
{
    ASSERT_FALSE(texts_["en"].empty());
    for (const char* code : kLocales)
    {
        for (const auto& [pair, text] : texts_["en"])
            EXPECT_TRUE(texts_[code].count(pair)) << code << " lacks " << pair.first << "/" << pair.second;
        for (const auto& [pair, text] : texts_[code])
        {
            EXPECT_TRUE(texts_["en"].count(pair)) << code << " has " << pair.first << "/" << pair.second << " that English lacks";
            EXPECT_FALSE(text.empty()) << code << ": " << pair.first << "/" << pair.second;
        }
    }
}

TEST_F(LocalesTest, RussianAndKazakhAreTranslated)
{
    for (const char* code : {"ru", "kk"})
    {
        for (const auto& [pair, text] : texts_[code])
        {
            if (kLanguageNeutral.count(pair))
                continue;
            EXPECT_TRUE(HasCyrillic(text)) << code << ": " << pair.first << "/" << pair.second << " = \"" << text << "\"";
            EXPECT_NE(text, texts_["en"][pair]) << code << ": " << pair.first << "/" << pair.second << " left in English";
        }
    }
    // Kazakh is its own language, not Russian under another name.
    int same = 0;
    for (const auto& [pair, text] : texts_["kk"])
        same += !kLanguageNeutral.count(pair) && text == texts_["ru"][pair];
    EXPECT_LT(same * 10, static_cast<int>(texts_["kk"].size())) << same << " Kazakh texts equal the Russian ones";
}

TEST_F(LocalesTest, EveryTextTheCodeAsksForExists)
{
    const auto use = tqtest::ScanProgramSources();
    std::set<std::string> sections;
    for (const auto& [pair, text] : texts_["en"])
        sections.insert(pair.first);
    for (const char* code : kLocales)
    {
        for (const auto& pair : use.locale_pairs)
            EXPECT_TRUE(texts_[code].count(pair)) << code << " lacks " << pair.first << "/" << pair.second;
        for (const auto& section : use.locale_sections)
            EXPECT_TRUE(sections.count(section)) << code << " lacks the section " << section;
    }
    // Keys the code computes rather than spells out in one call.
    for (const char* month : {"january", "february", "march", "april", "may", "june", "july", "august", "september",
                              "october", "november", "december", "yesterday"})
        for (const char* code : kLocales)
            EXPECT_TRUE(texts_[code].count({"date_time", month})) << code << " lacks date_time/" << month;
    // The message box's captions, looked up from its table of button sets.
    for (const char* key : {"ok", "cancel", "abort", "retry", "ignore", "yes", "no", "try", "continue"})
        for (const char* code : kLocales)
            EXPECT_TRUE(texts_[code].count({"button", key})) << code << " lacks button/" << key;
}

TEST(ResourceScan, RecognisesEachFormOfLookup)
{
    tqtest::ResourceUse use;
    tqtest::ScanSource(R"(
        auto a = lyr::locale("message", "title_error");
        auto b = locale_->get("net_test",
                              "kbps");
        auto c = locale->get("date_time", kMonths[month]);
        auto d = lyr::theme_color("window", "background", theme_);
        auto e = lyr::theme_font(theme_control_name_, "font", theme_);
        auto f = theme->get_dimension("list", "border_width");
        auto g = lyr::theme_image("window_close", theme);
        auto h = lyr::config::get_string("User", "Theme", "dark");
        auto i = settings.get_string("User", "RegLogin", "");
        image = std::make_shared<lyr::image>("MainToolbar/call.png", theme);
        Ring("sounds/CallIn.wav");
        set_locale_value("x", "y", "z");
        auto j = notlocale("not", "looked_up");
    )",
                       use);
    using P = std::pair<std::string, std::string>;
    using T = std::tuple<std::string, std::string, std::string>;
    EXPECT_EQ(use.locale_pairs, (std::set<P>{{"message", "title_error"}, {"net_test", "kbps"}}));
    EXPECT_EQ(use.locale_sections, (std::set<std::string>{"date_time"}));
    EXPECT_EQ(use.theme_values, (std::set<T>{{"color", "window", "background"}, {"dimension", "list", "border_width"}}));
    EXPECT_EQ(use.theme_values_any_control, (std::set<P>{{"font", "font"}}));
    EXPECT_EQ(use.theme_images, (std::set<std::string>{"window_close"}));
    EXPECT_EQ(use.image_files, (std::set<std::string>{"MainToolbar/call.png"}));
    EXPECT_EQ(use.sound_files, (std::set<std::string>{"sounds/CallIn.wav"}));
}

// Texts the program hands to a printf-style formatter, with the arguments it passes: the
// device's error code (unsigned 32-bit) and message, and the single sign-on error text and code.
struct FormatUse
{
    const char* key;
    int arguments;
};
// The questions name their target: a contact's or a conference's name.
const FormatUse kFormats[] = {{"camera_error", 2},
                              {"microphone_error", 2},
                              {"sso_error", 2},
                              {"contact_deletion_confirm", 1},
                              {"conference_deletion_confirm", 1},
                              {"conference_leaving_confirm", 1}};

std::string Format(const std::string& key, const std::string& pattern)
{
    if (key == "sso_error")
        return fmt::sprintf(pattern, "No Kerberos credentials", 2529639053u);
    if (key == "camera_error" || key == "microphone_error")
        return fmt::sprintf(pattern, 2147942405u, "Device or resource busy");
    return fmt::sprintf(pattern, "Quarterly review");
}

int Conversions(const std::string& text)
{
    static const std::regex conversion(R"(%[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z])");
    int n = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it)
        n += it->str() != "%%";
    return n;
}

TEST_F(LocalesTest, FormatTextsTakeTheArgumentsPassedInTheirOrder)
{
    for (const char* code : kLocales)
    {
        for (const auto& use : kFormats)
        {
            const auto& text = texts_[code][{"message", use.key}];
            SCOPED_TRACE(std::string(code) + ": " + use.key + " = \"" + text + "\"");
            EXPECT_EQ(Conversions(text), use.arguments);
            std::string out;
            ASSERT_NO_THROW(out = Format(use.key, text));
            if (use.arguments == 1)
                EXPECT_NE(out.find("Quarterly review"), std::string::npos);
            else if (std::string(use.key) == "sso_error")
            {
                EXPECT_NE(out.find("No Kerberos credentials"), std::string::npos);
                EXPECT_NE(out.find("2529639053"), std::string::npos);
            }
            else
            {
                EXPECT_NE(out.find("2147942405"), std::string::npos);
                EXPECT_NE(out.find("Device or resource busy"), std::string::npos);
            }
        }
        // Every other text is shown or joined as it is: a conversion or fmt braces there
        // would reach the user raw.
        for (const auto& [pair, text] : texts_[code])
        {
            bool is_format = false;
            for (const auto& use : kFormats)
                is_format |= pair == std::make_pair(std::string("message"), std::string(use.key));
            if (is_format)
                continue;
            EXPECT_EQ(Conversions(text), 0) << code << ": " << pair.first << "/" << pair.second;
            EXPECT_EQ(text.find('{'), std::string::npos) << code << ": " << pair.first << "/" << pair.second;
        }
    }
}

TEST_F(LocalesTest, TheToolkitLoadsEachLanguageWithEveryText)
{
    const std::string dir = tqtest::ResourcesDir();
    lyr::set_app_locales({
        {lyr::locale_type::eng, "English", dir + "/en_locale.json", 0},
        {lyr::locale_type::rus, "Русский", dir + "/ru_locale.json", 0},
        {lyr::locale_type::kaz, "Қазақ", dir + "/kk_locale.json", 0},
    });
    const std::pair<lyr::locale_type, const char*> languages[] = {
        {lyr::locale_type::eng, "en"}, {lyr::locale_type::rus, "ru"}, {lyr::locale_type::kaz, "kk"}};
    for (const auto& [type, code] : languages)
    {
        lyr::error error;
        ASSERT_TRUE(lyr::set_locale_from_type(type, error)) << code << ": " << error.str();
        EXPECT_EQ(error.type, lyr::error_type::ok);
        for (const auto& [pair, text] : texts_[code])
            EXPECT_EQ(lyr::locale(pair.first, pair.second), text) << code << ": " << pair.first << "/" << pair.second;
    }
}

} // namespace
