// The dark and light themes: the file format the toolkit reads, every value and picture the
// code and the controls ask for, readable text on every background, and pictures that
// decode at the size they are drawn.

#include "tests/support/PngMemory.h"
#include "tests/support/ResourceFiles.h"
#include "tests/support/Subprocess.h"
#include "toolkit/theme_selector.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <variant>

namespace
{

// Each test starts from a fresh parse of both theme JSON files into Theme maps, made by SetUp
// through ReadTheme, which records format errors as non-fatal failures of the test that is
// running. The tests then check those maps against fixed tables, names found by scanning the
// program's sources, the picture manifest and the themes the toolkit itself loads. Contrast
// supplies the ratio behind the readability checks, for stored colours as well as drawn pixels.
// The helpers that take a cairo surface also destroy it, so a surface serves one call. The drawing
// test ends by resetting cairo's and fontconfig's process-wide state.
struct Font
{
    std::string name;
    // Stays 0 when the file gives no size, which ReadTheme then reports because it demands a size
    // above 0.
    int size = 0;
    // Free text that is only searched for the words "bold" and "italic", so "bold italic" turns on
    // both.
    std::string decorations;
};

// One stored value: a colour or number (the toolkit keeps both in one integer table), a
// font, or a text.
struct Value
{
    // Tells which of the fields below holds the value: integer for colour and number, font_value
    // for font, string for text. The others keep their defaults.
    enum Kind { colour, number, font, text } kind;
    // A colour is packed as 0xRRGGBB, so "#102030" is stored as 0x102030; a number is stored as
    // written.
    std::int32_t integer = 0;
    Font font_value;
    std::string string;
};

// One parsed theme file. Both maps stay empty when the file lacks its "controls" or "images"
// member.
struct Theme
{
    // Keyed by control type and member name, such as {"window", "background"}. Objects with the
    // same type merge into one set of keys, and a repeated key keeps the value read last.
    std::map<std::pair<std::string, std::string>, Value> values;
    // The encoded bytes of each picture under its bare name, without the "theme/" prefix that the
    // manifest puts before it.
    std::map<std::string, std::vector<std::uint8_t>> images;
};

// Each name serves as the key in themes_, the stem of the JSON file, the picture folder under
// images/ and the name the toolkit loads the theme by, so all four must agree.
const char* const kThemes[] = {"dark", "light"};

// Accepts digits only, without a prefix: "1A" passes, while "0x1A" fails on its x. An empty string
// is refused too, so a bare "#" or "0x" does not count as a number.
bool IsHex(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Reads a theme file, checking it member by member against the theme format. A member the
// loader would skip without a word (a fraction, true, null, an array, an object whose key
// lacks "font") is reported, as is a colour that is not "#" and six hexadecimal digits.
Theme ReadTheme(const std::string& path)
{
    Theme theme;
    const auto root = tqtest::ReadStrictJson(path);
    EXPECT_TRUE(root.is_object());
    // The contains() test has to come first: root is const, so indexing it with a key it lacks
    // would not create the member and is not allowed.
    EXPECT_TRUE(root.contains("controls") && root["controls"].is_array()) << path;
    EXPECT_TRUE(root.contains("images") && root["images"].is_array()) << path;
    // The checks above only record a failure and carry on, so this return is what keeps the loops
    // below from indexing a missing member.
    if (!root.is_object() || !root.contains("controls") || !root.contains("images"))
        return theme;
    for (const auto& control : root["controls"])
    {
        // Evaluated left to right, so "type" is looked up only in an object that has it. A control
        // without a text type has no key to be stored under and is skipped once reported.
        const bool named = control.is_object() && control.contains("type") && control["type"].is_string();
        EXPECT_TRUE(named) << control.dump();
        if (!named)
            continue;
        const auto type = control["type"].get<std::string>();
        for (const auto& [key, member] : control.items())
        {
            // The type is already half of each key, so it is not stored as a value of its own.
            if (key == "type")
                continue;
            const std::string where = path + ": " + type + "/" + key;
            Value value{};
            // Text is the starting kind; the plain string branch below relies on it and fills in
            // only the string.
            value.kind = Value::text;
            // rfind with position 0 looks at the first character alone, so a '#' further on leaves
            // the member a text, as does an empty string.
            if (member.is_string() && member.get<std::string>().rfind('#', 0) == 0)
            {
                const auto digits = member.get<std::string>().substr(1);
                EXPECT_TRUE(digits.size() == 6 && IsHex(digits)) << where << " = " << member;
                value.kind = Value::colour;
                // Digits that are not hexadecimal become 0 here, since stoul would throw on them.
                // The failure is already recorded above, and the rest of the file still gets read.
                value.integer = static_cast<std::int32_t>(std::stoul(IsHex(digits) ? digits : "0", nullptr, 16));
            }
            else if (member.is_string())
            {
                value.string = member.get<std::string>();
            }
            else if (member.is_number_integer())
            {
                value.kind = Value::number;
                value.integer = member.get<std::int32_t>();
            }
            else if (member.is_object() && key.find("font") != std::string::npos)
            {
                // An object counts as a font only when its key contains "font", as "caption_font"
                // and "time_font" do. Any other object falls to the last branch and is reported.
                value.kind = Value::font;
                EXPECT_TRUE(member.contains("name") && member["name"].is_string()) << where;
                EXPECT_TRUE(member.contains("size") && member["size"].is_number_integer()) << where;
                EXPECT_TRUE(!member.contains("decorations") || member["decorations"].is_string()) << where;
                // The defaults cover absent members, so a font without a name or size is still
                // stored after its failure is recorded.
                value.font_value.name = member.value("name", std::string());
                value.font_value.size = member.value("size", 0);
                value.font_value.decorations = member.value("decorations", std::string());
                EXPECT_GT(value.font_value.size, 0) << where;
            }
            else
            {
                ADD_FAILURE() << where << " would be ignored by the loader: " << member;
                // The member is not stored, so later tests see it as missing, just as the program
                // would.
                continue;
            }
            theme.values[{type, key}] = value;
        }
    }
    for (const auto& image : root["images"])
    {
        // The size test guards begin(), which must not be dereferenced on an empty object.
        const bool single = image.is_object() && image.size() == 1 && image.begin()->is_string();
        EXPECT_TRUE(single) << "an image object holds one picture as a text of bytes";
        if (!single)
            continue;
        const std::string name = image.begin().key();
        const auto& bytes = image.begin().value();
        // The bytes are appended to whatever the name already holds, so two objects with the same
        // picture name would end up as one joined sequence.
        auto& out = theme.images[name];
        // Collects the characters of one byte, "0x" and two digits. For example "0x1F, 0xA0" fills
        // it twice and yields 31 and then 160.
        std::string group;
        for (char c : bytes.get<std::string>())
        {
            // Only spaces and commas separate bytes. Any other character, a line break included,
            // is taken into the group and makes the check below fail.
            if (c == ' ' || c == ',')
                continue;
            group += c;
            if (group.size() == 4)
            {
                EXPECT_TRUE(group.rfind("0x", 0) == 0 && IsHex(group.substr(2))) << name << ": " << group;
                out.push_back(static_cast<std::uint8_t>(std::stoul(group.substr(2), nullptr, 16)));
                group.clear();
            }
        }
        // Characters left over mean the last byte had fewer than four: "0x1F, 0xA" stores 31 and
        // leaves "0xA" here.
        EXPECT_TRUE(group.empty()) << name << " ends in a broken byte";
    }
    return theme;
}

// Size of a PNG as cairo decodes it; {0, 0} when it does not decode.
std::pair<int, int> DecodedSize(cairo_surface_t* surface)
{
    std::pair<int, int> size{0, 0};
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
        size = {cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
    // Takes ownership of the surface and releases it on both paths. Cairo reports a failed load
    // through the surface's status, and such an error surface may be destroyed like any other.
    cairo_surface_destroy(surface);
    return size;
}

std::pair<int, int> DecodedSize(const std::string& file)
{
    // A missing or damaged file gives an error surface and so {0, 0}, which no expected size in
    // the manifest should equal.
    return DecodedSize(cairo_image_surface_create_from_png(file.c_str()));
}

std::pair<int, int> DecodedSize(const std::vector<std::uint8_t>& bytes)
{
    return DecodedSize(tqtest::PngPicture(bytes));
}

// Contrast ratio of two 0xRRGGBB colours (relative luminance, sRGB).
double Contrast(std::int32_t a, std::int32_t b)
{
    // Reads only the low 24 bits, so anything above the red channel has no influence on the
    // result.
    auto luminance = [](std::int32_t c) {
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) + 0.0722 * channel(c & 0xFF);
    };
    const double la = luminance(a), lb = luminance(b);
    // Ordering the two by max and min makes the result the same whichever colour is the text.
    // Equal colours give 1, the lowest value, and black on white gives (1 + 0.05) / (0 + 0.05) =
    // 21, the highest.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class ThemesTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so changes to one test's themes cannot reach
    // another. A malformed file fails each test of this fixture, since each one parses it again.
    void SetUp() override
    {
        for (const char* name : kThemes)
            themes_[name] = ReadTheme(tqtest::ResourcesDir() + "/" + name + ".json");
    }

    // True when the theme stores the value with a kind that its reader can use; a missing value is
    // simply false, so callers can report the name themselves.
    bool Has(const Theme& theme, const std::string& control, const std::string& value, Value::Kind kind)
    {
        const auto it = theme.values.find({control, value});
        if (it == theme.values.end())
            return false;
        switch (kind)
        {
        // This leniency goes one way: a number may stand in for a colour, but a colour does not
        // satisfy a reader that wants a number.
        case Value::colour:  // a colour may also be written as a plain number
            return it->second.kind == Value::colour || it->second.kind == Value::number;
        default:
            return it->second.kind == kind;
        }
    }

    // Filled by SetUp for each name in kThemes. Indexing with another name would quietly add an
    // empty theme, so tests should take their names from kThemes.
    std::map<std::string, Theme> themes_;
};

// Finding each dark entry in the light theme and then comparing the sizes proves the two key sets
// equal, without a second loop in the other direction.
TEST_F(ThemesTest, BothThemesHoldTheSameValuesAndPictures)
{
    const auto& dark = themes_["dark"];
    const auto& light = themes_["light"];
    // Two empty themes would pass the comparisons below, so an empty one has to stop the test
    // here.
    ASSERT_FALSE(dark.values.empty());
    for (const auto& [pair, value] : dark.values)
    {
        const auto it = light.values.find(pair);
        // Must be fatal, because the next line dereferences the iterator.
        ASSERT_NE(it, light.values.end()) << "light lacks " << pair.first << "/" << pair.second;
        // Stricter than Has(): "#000010" in one theme and 16 in the other hold the same integer
        // but differ in kind, and that fails.
        EXPECT_EQ(it->second.kind, value.kind) << pair.first << "/" << pair.second;
    }
    EXPECT_EQ(dark.values.size(), light.values.size());
    ASSERT_EQ(dark.images.size(), light.images.size());
    for (const auto& [name, bytes] : dark.images)
        EXPECT_TRUE(light.images.count(name)) << "light lacks the picture " << name;
}

// What the toolkit's controls read under their theme control names, and which control
// names the program gives them.
const std::vector<std::pair<std::string, Value::Kind>> kButtonValues = {
    {"font", Value::font},        {"border", Value::colour}, {"hover_border", Value::colour},
    {"focused_border", Value::colour}, {"calm", Value::colour}, {"active", Value::colour},
    {"disabled", Value::colour},  {"text", Value::colour},   {"anchor", Value::colour},
    {"round", Value::number},     {"border_width", Value::number}, {"focusing", Value::number}};
// Shared by "list" and "content_box"; what each reads beyond this stands in its own row of
// kControls.
const std::vector<std::pair<std::string, Value::Kind>> kListValues = {
    {"background", Value::colour}, {"border", Value::colour}, {"hover_border", Value::colour},
    {"focused_border", Value::colour}, {"border_width", Value::number}, {"round", Value::number},
    {"font", Value::font}, {"title", Value::colour}, {"title_text", Value::colour}};
const std::vector<std::pair<std::string, Value::Kind>> kTextValues = {{"font", Value::font}, {"color", Value::colour}};
const std::vector<std::pair<std::string, Value::Kind>> kPanelValues = {{"background", Value::colour}};

// Each row pairs control names with values, and the test checks every combination: the button row
// alone gives 7 controls times 12 values, 84 checks. A control may appear in several rows, as
// "list" does, and must satisfy them all. The rows copy the tables above while this one is
// initialised, so those tables must stay defined before it.
const std::vector<std::pair<std::vector<std::string>, std::vector<std::pair<std::string, Value::Kind>>>> kControls = {
    {{"button", "tool_button", "red_tool_button", "green_button", "red_button", "check_button_calm", "check_button_active"},
     kButtonValues},
    {{"window"},
     {{"background", Value::colour}, {"text", Value::colour}, {"border", Value::colour}, {"border_width", Value::number},
      {"round", Value::number}, {"caption_font", Value::font}}},
    {{"tooltip"},
     {{"font", Value::font}, {"text_indent", Value::number}, {"background", Value::colour}, {"border", Value::colour},
      {"border_width", Value::number}, {"round", Value::number}, {"text", Value::colour}}},
    {{"text", "busy_title_text", "busy_sub_title_text", "content_title_text", "author_text"}, kTextValues},
    {{"panel", "toolbar_panel", "content_title_panel"}, kPanelValues},
    {{"slider"},
     {{"slider_width", Value::number}, {"slider_height", Value::number}, {"slider_round", Value::number},
      {"perform", Value::colour}, {"remain", Value::colour}, {"active", Value::colour}}},
    {{"scroll"}, {{"background", Value::colour}, {"slider", Value::colour}, {"slider_active", Value::colour}}},
    {{"input"},
     {{"background", Value::colour}, {"text", Value::colour}, {"selection", Value::colour}, {"cursor", Value::colour},
      {"border", Value::colour}, {"hover_border", Value::colour}, {"focused_border", Value::colour},
      {"border_width", Value::number}, {"round", Value::number}, {"font", Value::font}}},
    {{"splitter"}, {{"calm", Value::colour}, {"active", Value::colour}}},
    {{"list", "content_box"}, kListValues},
    {{"list"}, {{"active_item", Value::colour}, {"selected_item", Value::colour}}},
    {{"content_box"},
     {{"my_message", Value::colour}, {"someone_message", Value::colour}, {"text", Value::colour},
      {"time", Value::colour}, {"message_font", Value::font}, {"time_font", Value::font}}},
    {{"contact_list"},
     {{"text", Value::colour}, {"unreaded_background", Value::colour}, {"unreaded_text", Value::colour},
      {"unreaded_font", Value::font}}},
    {{"menu"},
     {{"background", Value::colour}, {"border", Value::colour}, {"border_width", Value::number}, {"round", Value::number},
      {"scrollbar", Value::colour}, {"scrollbar_slider", Value::colour}, {"scrollbar_slider_active", Value::colour},
      {"font", Value::font}, {"text", Value::colour}, {"disabled_text", Value::colour}, {"selected_item", Value::colour}}},
    {{"select"},
     {{"border", Value::colour}, {"hover_border", Value::colour}, {"focused_border", Value::colour},
      {"background", Value::colour}, {"border_width", Value::number}, {"round", Value::number}, {"font", Value::font},
      {"text", Value::colour}, {"active_item", Value::colour}, {"selected_item", Value::colour},
      {"scrollbar", Value::colour}, {"scrollbar_slider", Value::colour}, {"scrollbar_slider_active", Value::colour}}},
    {{"progress"},
     {{"background", Value::colour}, {"meter", Value::colour}, {"border", Value::colour},
      {"border_width", Value::number}, {"round", Value::number}}},
    {{"image"}, {{"path", Value::text}}},
};

// Names as ReadTheme stores them, while the manifest spells the same pictures with "theme/" in
// front.
const char* const kThemePictures[] = {
    "window_switch_lang", "window_switch_theme", "window_pin",       "window_minimize",    "window_expand",
    "window_normal",      "window_close",        "message_info",     "message_question",   "message_alert",
    "message_stop",       "button_switcher_on",  "button_switcher_off", "button_radio_on", "button_radio_off"};

// Combines two sources of demand: the fixed tables above for what the controls read, and a scan of
// the program's sources for what the code asks for by name.
TEST_F(ThemesTest, EveryValueAndPictureTheControlsAndTheCodeAskForExists)
{
    const auto use = tqtest::ScanProgramSources();
    // Translates the scan's words for kinds. Lookups use at(), so a word without an entry here
    // throws and fails the test instead of passing unnoticed.
    const std::map<std::string, Value::Kind> kinds = {
        {"color", Value::colour}, {"dimension", Value::number}, {"font", Value::font}, {"string", Value::text}};
    for (const char* name : kThemes)
    {
        SCOPED_TRACE(name);
        const auto& theme = themes_[name];
        for (const auto& [controls, values] : kControls)
            for (const auto& control : controls)
                for (const auto& [value, kind] : values)
                    EXPECT_TRUE(Has(theme, control, value, kind)) << control << "/" << value;
        for (const auto& [kind, control, value] : use.theme_values)
            EXPECT_TRUE(Has(theme, control, value, kinds.at(kind))) << "the code reads " << kind << " " << control << "/" << value;
        // These uses name a value but no control, so it is enough that one control in the theme
        // holds it with a fitting kind.
        for (const auto& [kind, value] : use.theme_values_any_control)
        {
            bool found = false;
            // The name is compared first, so Has() runs only for entries with the right name and
            // applies the same rule on colours and numbers as above.
            for (const auto& [pair, stored] : theme.values)
                found |= pair.second == value && Has(theme, pair.first, value, kinds.at(kind));
            EXPECT_TRUE(found) << "the code reads " << kind << " " << value << " of some control";
        }
        for (const char* picture : kThemePictures)
            EXPECT_TRUE(theme.images.count(picture)) << picture;
        for (const auto& picture : use.theme_images)
            EXPECT_TRUE(theme.images.count(picture)) << "the code shows " << picture;
    }
}

// The pairs are the places where text meets a fill, and one text colour may appear against
// several. A new control or state that draws text needs its own row here to be covered.
TEST_F(ThemesTest, TextIsReadableOnEveryBackgroundItIsDrawnOn)
{
    // (text control, text value, background control, background value)
    const std::tuple<const char*, const char*, const char*, const char*> pairs[] = {
        {"window", "text", "window", "background"},
        {"text", "color", "window", "background"},
        {"busy_title_text", "color", "window", "background"},
        {"busy_sub_title_text", "color", "window", "background"},
        {"content_title_text", "color", "content_title_panel", "background"},
        {"button", "text", "button", "calm"},
        {"button", "text", "button", "active"},
        {"button", "anchor", "window", "background"},
        {"green_button", "text", "green_button", "calm"},
        {"green_button", "text", "green_button", "active"},
        {"red_button", "text", "red_button", "calm"},
        {"red_button", "text", "red_button", "active"},
        {"check_button_calm", "text", "check_button_calm", "calm"},
        {"check_button_active", "text", "check_button_active", "calm"},
        {"tool_button", "text", "tool_button", "calm"},
        {"tooltip", "text", "tooltip", "background"},
        {"input", "text", "input", "background"},
        {"input", "text", "input", "selection"},
        {"list", "title_text", "list", "title"},
        {"input", "text", "list", "background"},      // rows of the settings, picker and member lists
        {"input", "text", "list", "active_item"},
        {"input", "text", "list", "selected_item"},
        {"contact_list", "text", "list", "background"},
        {"contact_list", "text", "list", "active_item"},
        {"contact_list", "text", "list", "selected_item"},
        {"contact_list", "unreaded_text", "contact_list", "unreaded_background"},
        {"menu", "text", "menu", "background"},
        {"menu", "text", "menu", "selected_item"},
        {"select", "text", "select", "background"},
        {"select", "text", "select", "active_item"},
        {"select", "text", "select", "selected_item"},
        {"content_box", "text", "content_box", "my_message"},
        {"content_box", "text", "content_box", "someone_message"},
        {"content_box", "time", "content_box", "my_message"},
        {"content_box", "time", "content_box", "someone_message"},
        {"author_text", "color", "content_box", "my_message"},
        {"author_text", "color", "content_box", "someone_message"},
        {"text", "color", "content_box", "someone_message"},  // the quoted reply
    };
    for (const char* name : kThemes)
    {
        const auto& values = themes_[name].values;
        for (const auto& [tc, tv, bc, bv] : pairs)
        {
            const auto text = values.find({tc, tv});
            const auto back = values.find({bc, bv});
            // Fatal, so that a missing entry ends the test before either iterator is dereferenced.
            ASSERT_TRUE(text != values.end() && back != values.end()) << name << ": " << tc << "/" << tv << " on " << bc << "/" << bv;
            // The bound is a ratio, not a difference: a text luminance of 0.40 on 0.05 gives 0.45
            // / 0.10 = 4.5 and just reaches it.
            EXPECT_GE(Contrast(text->second.integer, back->second.integer), 4.5)
                << name << ": " << tc << "/" << tv << " on " << bc << "/" << bv;
        }
        // A disabled link or tab writes its caption in the "disabled" colour on the window:
        // dimmed, but still there to be seen.
        for (const char* button : {"button", "green_button", "red_button", "check_button_calm", "check_button_active"})
        {
            // Identical colours would give 1, so 1.8 still rules out a caption that vanishes into
            // the window. at() throws on a missing entry, which GoogleTest reports as a failure.
            EXPECT_GE(Contrast(values.at({button, "disabled"}).integer, values.at({"window", "background"}).integer), 1.8)
                << name << ": " << button;
        }
    }
}

// Checks the manifest against the pictures in both directions: each row must have a picture of its
// size, and each picture must have a row.
TEST_F(ThemesTest, PicturesDecodeAtTheSizeTheyAreDrawn)
{
    const auto manifest = tqtest::ReadManifest(tqtest::SourceDir() + "/res/images/images.txt");
    ASSERT_FALSE(manifest.empty());
    const auto use = tqtest::ScanProgramSources();
    for (const char* name : kThemes)
    {
        SCOPED_TRACE(name);
        const auto& theme = themes_[name];
        // Holds the pictures shipped as files; those listed under "theme/" are carried inside the
        // JSON file instead.
        const std::string folder = tqtest::ResourcesDir() + "/images/" + name;
        // The theme names its picture folder inside the default resources folder.
        const auto path = theme.values.find({"image", "path"});
        ASSERT_NE(path, theme.values.end());
        EXPECT_EQ(path->second.string, std::string("~/.tqclient/res/images/") + name);

        // Paths relative to the folder, with the .png ending, collected from the manifest so that
        // the files on disk and the names in the code can be compared with them afterwards.
        std::set<std::string> shipped;
        for (const auto& row : manifest)
        {
            // A row is a name, a width and a height. The fatal check protects the indexing of
            // row[1] and row[2] below.
            ASSERT_EQ(row.size(), 3u);
            const std::pair<int, int> size{std::stoi(row[1]), std::stoi(row[2])};
            if (row[0].rfind("theme/", 0) == 0)
            {
                // Drops the six characters of "theme/", so "theme/window_pin" is looked up as
                // "window_pin".
                const auto picture = theme.images.find(row[0].substr(6));
                ASSERT_NE(picture, theme.images.end()) << row[0];
                EXPECT_EQ(DecodedSize(picture->second), size) << row[0];
            }
            else
            {
                shipped.insert(row[0] + ".png");
                // A file that is absent or does not decode comes back as {0, 0}, so this one
                // comparison covers existence, format and size.
                EXPECT_EQ(DecodedSize(folder + "/" + row[0] + ".png"), size) << row[0];
            }
        }
        const auto carried = std::count_if(manifest.begin(), manifest.end(),
                                           [](const auto& row) { return row[0].rfind("theme/", 0) == 0; });
        // Each listed picture was found above, so with no row repeated, equal counts mean the
        // theme carries no picture that the manifest does not list.
        EXPECT_EQ(theme.images.size(), static_cast<std::size_t>(carried));
        // Nothing stale beside them, and every picture file the code names is there.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        {
            // The iterator also yields the subfolders, which have no row in the manifest.
            if (!entry.is_regular_file())
                continue;
            // The path is taken relative to the folder so that a picture in a subfolder matches
            // its row: "ContactList/separator" in the manifest becomes
            // "ContactList/separator.png".
            EXPECT_TRUE(shipped.count(std::filesystem::relative(entry.path(), folder).string())) << entry.path();
        }
        for (const auto& file : use.image_files)
            EXPECT_TRUE(shipped.count(file)) << "the code shows " << file;
    }
}

// The share of a picture's solid pixels (at least three quarters opaque) whose colour stands
// out from `background` by 3:1 or more, the least contrast a picture's shape needs;
// -1 for a picture without solid pixels or one that does not decode.
double ShareStandingOut(cairo_surface_t* picture, std::int32_t background)
{
    // The negative start value lies below any share a caller could ask for, so a picture that
    // cannot be judged fails the comparison instead of passing it.
    double share = -1;
    if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS)
    {
        // Cairo may hold drawing back, so the surface must be flushed before its pixels are read
        // directly.
        cairo_surface_flush(picture);
        const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
        // Rows may be padded, so the step from one to the next is the stride and not the width
        // times 4.
        const int stride = cairo_image_surface_get_stride(picture);
        const unsigned char* data = cairo_image_surface_get_data(picture);
        // Without an alpha channel the top byte of a pixel has no defined content, so such pixels
        // are taken as fully opaque below.
        const bool alpha = cairo_image_surface_get_format(picture) == CAIRO_FORMAT_ARGB32;
        std::size_t solid = 0, standing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                std::uint32_t p = 0;
                // memcpy reads the pixel without assuming alignment or aliasing, and the cast
                // makes the row offset a wide product that cannot overflow an int.
                std::memcpy(&p, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
                const unsigned a = alpha ? p >> 24 : 255;
                // Leaves out soft edges and transparent areas, and also keeps the division by a
                // below away from zero.
                if (a < 192)
                    continue;
                // Premultiplied: the colour is the channels over the opacity.
                const auto channel = [&](int shift) { return static_cast<std::int32_t>(((p >> shift) & 0xFF) * 255 / a); };
                // A premultiplied channel is never above its alpha, so each quotient stays within
                // 255 and the shifted parts do not overlap. For instance 96 at opacity 192 becomes
                // 96 * 255 / 192 = 127.
                const std::int32_t colour = (channel(16) << 16) | (channel(8) << 8) | channel(0);
                ++solid;
                standing += Contrast(colour, background) >= 3.0;
            }
        // Avoids dividing by zero for a picture with no solid pixels, which keeps the -1.
        if (solid != 0)
            share = static_cast<double>(standing) / static_cast<double>(solid);
    }
    // The surface is consumed here whether it decoded or not, so callers must not use or destroy
    // it afterwards.
    cairo_surface_destroy(picture);
    return share;
}

// Every picture of a theme shows on the backgrounds that theme draws pictures on (the
// window's, the lists', the menus' and the inputs'): a quarter of its solid pixels or more (its
// outline, its strokes) stand out from each by 3:1. A picture in the other theme's ink (light on
// the light theme's white lists) or in one light colour (a gold mark on white) shows nothing
// there.
TEST_F(ThemesTest, EveryPictureOfAThemeStandsOutOnThatThemesBackgrounds)
{
    const auto manifest = tqtest::ReadManifest(tqtest::SourceDir() + "/res/images/images.txt");
    ASSERT_FALSE(manifest.empty());
    // Each picture is measured against all four, because passing on one background says nothing
    // about another of a different colour.
    const std::pair<const char*, const char*> backgrounds[] = {
        {"window", "background"}, {"list", "background"}, {"menu", "background"}, {"input", "background"}};
    // Pictures that bring their own background, are faint on purpose or are not drawn on the
    // program's windows at all.
    const std::set<std::string> own_background = {
        "ContactList/separator",     // thin lines between rows and buttons
        "MainToolbar/separator",
        "MemberList/ml_separator",
        "Settings/no_signal",        // drawn on the camera preview's black
        "theme/button_switcher_off", // the switch's own track and knob
        "theme/button_switcher_on",
        "active_icon",               // the tray's, on the desktop's panel
        "inactive_icon",
        "logo",
    };
    for (const char* name : kThemes)
    {
        SCOPED_TRACE(name);
        const auto& theme = themes_[name];
        const std::string folder = tqtest::ResourcesDir() + "/images/" + name;
        for (const auto& row : manifest)
        {
            // The set uses the manifest's spelling, so pictures carried in the JSON file need
            // their "theme/" prefix there.
            if (own_background.count(row[0]))
                continue;
            for (const auto& [control, key] : backgrounds)
            {
                const auto back = theme.values.find({control, key});
                ASSERT_NE(back, theme.values.end()) << control << "/" << key;
                // Loaded anew for each background, because ShareStandingOut destroys the surface
                // it is given. The fatal checks around it run before a surface exists, so leaving
                // early leaks none.
                cairo_surface_t* picture = nullptr;
                if (row[0].rfind("theme/", 0) == 0)
                {
                    const auto bytes = theme.images.find(row[0].substr(6));
                    ASSERT_NE(bytes, theme.images.end()) << row[0];
                    picture = tqtest::PngPicture(bytes->second);
                }
                else
                    picture = cairo_image_surface_create_from_png((folder + "/" + row[0] + ".png").c_str());
                // With 1000 solid pixels, 250 must stand out. The -1 of an undecodable or blank
                // picture falls short as well.
                EXPECT_GE(ShareStandingOut(picture, back->second.integer), 0.25)
                    << row[0] << " on " << control << "/" << key;
            }
        }
    }
}

// Text drawn as the toolkit draws it (cairo, the theme's font and colours) onto the theme's
// background, in each language: the letters leave ink, and their cores stand out from the
// background as much as the colours promise.
TEST_F(ThemesTest, TextDrawnWithTheThemeIsReadableInEachLanguage)
{
    // (font control, font value, text control, text value, background control, background value)
    const std::tuple<const char*, const char*, const char*, const char*, const char*, const char*> uses[] = {
        {"window", "caption_font", "window", "text", "window", "background"},
        {"text", "font", "text", "color", "window", "background"},
        {"button", "font", "button", "text", "button", "calm"},
        {"input", "font", "input", "text", "input", "background"},
        {"menu", "font", "menu", "text", "menu", "selected_item"},
        {"tooltip", "font", "tooltip", "text", "tooltip", "background"},
        {"content_box", "message_font", "content_box", "text", "content_box", "someone_message"},
        {"content_box", "time_font", "content_box", "time", "content_box", "my_message"},
    };
    // One sample per language. The last holds Kazakh letters outside the Russian alphabet, which a
    // font may lack even when it draws Russian well.
    const char* const samples[] = {"Settings", "Настройки", "Әңгіме қосылды, құпиясөз"};
    for (const char* name : kThemes)
    {
        const auto& values = themes_[name].values;
        for (const auto& [fc, fv, tc, tv, bc, bv] : uses)
        {
            const auto font = values.find({fc, fv});
            const auto text = values.find({tc, tv});
            const auto back = values.find({bc, bv});
            ASSERT_TRUE(font != values.end() && text != values.end() && back != values.end()) << fc << "/" << fv;
            for (const char* sample : samples)
            {
                SCOPED_TRACE(std::string(name) + ": " + tc + "/" + tv + " on " + bc + "/" + bv + ": " + sample);
                // A format without transparency, so each pixel read back is the final colour after
                // the text has been blended onto the background.
                cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 480, 64);
                cairo_t* cr = cairo_create(surface);
                auto rgb = [&](std::int32_t c) {
                    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
                };
                // The background must be painted before the text, both because it would cover the
                // letters otherwise and because the ink count compares each pixel with it.
                rgb(back->second.integer);
                cairo_paint(cr);
                const auto& f = font->second.font_value;
                cairo_select_font_face(cr, f.name.c_str(),
                                       f.decorations.find("italic") != std::string::npos ? CAIRO_FONT_SLANT_ITALIC
                                                                                         : CAIRO_FONT_SLANT_NORMAL,
                                       f.decorations.find("bold") != std::string::npos ? CAIRO_FONT_WEIGHT_BOLD
                                                                                       : CAIRO_FONT_WEIGHT_NORMAL);
                cairo_set_font_size(cr, f.size);
                // The point is the start of the baseline, not a top corner: 40 of the 64 rows lie
                // above it for the letters and 24 below for descenders such as those of "қ" and
                // "ң".
                cairo_move_to(cr, 8, 40);
                rgb(text->second.integer);
                cairo_show_text(cr, sample);
                // Finishes pending drawing before the loop reads the memory behind the surface.
                cairo_surface_flush(surface);

                const auto* data = cairo_image_surface_get_data(surface);
                const int stride = cairo_image_surface_get_stride(surface);
                // The top byte of an RGB24 pixel is unused, so both sides of the comparison are
                // cut to 24 bits.
                const std::int32_t background = back->second.integer & 0xFFFFFF;
                int ink = 0;
                // Starts at 1, the contrast of a colour with itself, so a sample that leaves no
                // ink also fails the final check.
                double best = 1;
                for (int y = 0; y < 64; ++y)
                {
                    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
                    for (int x = 0; x < 480; ++x)
                    {
                        const std::int32_t pixel = static_cast<std::int32_t>(row[x] & 0xFFFFFF);
                        // Relies on the painted background reading back as exactly the stored
                        // colour; otherwise the whole surface would count as ink.
                        if (pixel == background)
                            continue;
                        ++ink;
                        // Smoothed edges are blends of text and background and always contrast
                        // less than the full colour, so only the strongest pixel tells whether the
                        // letter cores reach the text colour.
                        best = std::max(best, Contrast(pixel, background));
                    }
                }
                // Comes after the loop because the pixel data belongs to the surface and goes away
                // with it.
                cairo_destroy(cr);
                cairo_surface_destroy(surface);
                // Catches samples that draw next to nothing, such as those made of blank glyphs,
                // which the colours alone could not reveal.
                EXPECT_GT(ink, 30);
                EXPECT_GE(best, 4.5);
            }
        }
    }
    // Hand back the font caches cairo and fontconfig keep for the process.
    cairo_debug_reset_static_data();
    // Must follow the cairo reset, because cairo's font caches hold fontconfig objects that have
    // to be let go first.
    FcFini();
}

TEST_F(ThemesTest, EveryFontIsInstalledWithTheLettersOfEachLanguage)
{
    // A set, so a family used by several controls or by both themes is queried once.
    std::set<std::string> families;
    for (const char* name : kThemes)
        for (const auto& [pair, value] : themes_[name].values)
            if (value.kind == Value::font)
                families.insert(value.font_value.name);
    ASSERT_FALSE(families.empty());
    tqtest::TempDir dir;
    for (const auto& family : families)
    {
        // Latin, Russian and the Kazakh letters beyond it (ә ғ қ ң ө ұ ү һ і).
        tqtest::Subprocess::Options options;
        options.stdout_path = dir.file("fonts");
        // The charset holds hexadecimal code points, and a font is listed only if it covers all of
        // them: 41 and 7a are "A" and "z", 44f is "я". The final argument limits the output to
        // family names.
        tqtest::Subprocess list({"fc-list", family + ":charset=41 7a 44f 4d9 493 49b 4a3 4e9 4b1 4af 4bb 456", "family"},
                                options);
        ASSERT_EQ(list.ExitCode(std::chrono::seconds(60)), 0);
        // The exit code alone is not enough, since fc-list also succeeds when nothing matches and
        // then prints nothing.
        EXPECT_NE(tqtest::ReadFile(dir.file("fonts")).find(family), std::string::npos) << family;
    }
}

// Compares the toolkit's own reading of the files with ReadTheme's, so the other tests' findings
// hold for what the program really gets.
TEST_F(ThemesTest, TheToolkitLoadsBothThemesWithEveryValue)
{
    const std::string dir = tqtest::ResourcesDir();
    // The themes have to be registered under their names before they can be chosen by name below.
    lyr::set_app_themes({{"dark", dir + "/dark.json", 0}, {"light", dir + "/light.json", 0}});
    for (const char* name : kThemes)
    {
        SCOPED_TRACE(name);
        lyr::error error;
        // Fatal, since the comparisons that follow would otherwise run against whichever theme was
        // the default before.
        ASSERT_TRUE(lyr::set_default_theme_from_name(name, error)) << error.str();
        EXPECT_EQ(error.type, lyr::error_type::ok);
        const auto theme = lyr::get_default_theme();
        ASSERT_TRUE(theme);
        for (const auto& [pair, value] : themes_[name].values)
        {
            if (value.kind == Value::colour || value.kind == Value::number)
            {
                // One getter serves both kinds, and a colour is compared as its packed integer, so
                // "#000010" must come back as 16.
                EXPECT_EQ(theme->get_dimension(pair.first, pair.second), value.integer) << pair.first << "/" << pair.second;
            }
            else if (value.kind == Value::text)
            {
                EXPECT_EQ(theme->get_string(pair.first, pair.second), value.string) << pair.first << "/" << pair.second;
            }
        }
        // Compares the whole byte sequence, so a picture cut short or parsed differently by the
        // toolkit fails even when its name is known.
        for (const auto& [picture, bytes] : themes_[name].images)
            EXPECT_EQ(theme->get_image(picture), bytes) << picture;
    }
}

} // namespace
