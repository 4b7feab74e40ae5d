/*
 * Stores a theme's values in lookup tables and fills them from JSON. load_file reads the file and
 * passes its text to load_json, which walks "controls" and then "images" and stores what it finds
 * through the same setters other callers use. Loading adds to the tables without emptying them:
 * equal keys are overwritten, others stay. A bad single value is noted in error_ and skipped,
 * while a wrong shape ends the load by an exception caught inside load_json; in both cases the
 * values already stored remain. There is no locking here.
 */
#include "toolkit/theme_impl.h"

#include "toolkit/json_reading.h"
#include "toolkit/path_tools.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>

namespace lyr
{

namespace
{

constexpr std::string_view kLoadJson = "theme_impl::load_json()";

// Picks the getter by the stored sign, then keeps the low 32 bits: 4294967295 and -1 both give
// 0xFFFFFFFF, and 4294967297 gives 1.
std::uint32_t low_32_bits(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
}

// Sizes in pixels beyond these are no theme's intent, and further on they overflow the
// drawing arithmetic (a caption's baseline, a border around a rectangle).
constexpr std::int64_t max_font_size = 1024;
// The limit itself is allowed: 4096 passes, 4097 is refused.
constexpr std::int64_t max_dimension = 4096;

// The values the toolkit reads as sizes in pixels. Other integers may be colours written as
// plain numbers, so only these are held to a range.
bool is_dimension(std::string_view name)
{
    for (const std::string_view known :
         {"border_width", "round", "text_indent", "slider_width", "slider_height", "slider_round"})
        if (name == known)
            return true;
    return false;
}

// The font's size is left out of range (-1) when the theme's is; the caller refuses it.
font read_font(const nlohmann::json& object, std::string& size_text)
{
    // What the object leaves out keeps these values. A member of the wrong type throws, which ends
    // the whole load, unlike a size out of range, which costs only this font.
    font f{"Segoe UI", 18, plain};
    if (const auto it = object.find("name"); it != object.end())
        f.name = it->get<std::string>();
    if (const auto it = object.find("size"); it != object.end())
    {
        if (!it->is_number())
            throw json_shape_error("font size is not a number");
        // Kept as written in the file, so the caller's error can show the original number rather
        // than -1.
        size_text = it->dump();
        // Checked before the narrowing: a huge or negative size must not wrap into a small one.
        const double size = it->is_number_float()    ? it->get<double>()
                            : it->is_number_unsigned() ? static_cast<double>(it->get<std::uint64_t>())
                                                       : static_cast<double>(it->get<std::int64_t>());
        // The upper bound is one more than the limit because fractions are cut off: 1024.9 becomes
        // 1024, while 1025 and -0.5 become -1. Zero is accepted.
        f.size = size >= 0 && size < static_cast<double>(max_font_size + 1) ? static_cast<std::int32_t>(size) : -1;
    }
    if (const auto it = object.find("decorations"); it != object.end())
    {
        const auto text = it->get<std::string>();
        // Searched as substrings, so "bold italic" sets both flags, whatever the separator or
        // order. The search is case-sensitive.
        f.decorations = (text.find("bold") != std::string::npos ? bold : 0u) |
                        (text.find("italic") != std::string::npos ? italic : 0u) |
                        (text.find("underline") != std::string::npos ? underline : 0u) |
                        (text.find("strike") != std::string::npos ? strike : 0u);
    }
    return f;
}

} // namespace

theme_impl::theme_impl(std::string_view name) : name_(name) {}

std::string theme_impl::get_name() const
{
    return name_;
}

void theme_impl::set_color(std::string_view control, std::string_view value, std::uint64_t color)
{
    // Shares its table with set_dimension, so a colour and a dimension under the same control and
    // value name overwrite each other.
    integers_[key(control, value)] = static_cast<std::int32_t>(static_cast<std::uint32_t>(color));
}

unsigned long theme_impl::get_color(std::string_view control, std::string_view value) const
{
    const auto it = integers_.find(key(control, value));
    return it == integers_.end() ? 0 : static_cast<unsigned long>(static_cast<long>(it->second));
}

void theme_impl::set_dimension(std::string_view control, std::string_view value, std::int32_t dimension)
{
    integers_[key(control, value)] = dimension;
}

std::int32_t theme_impl::get_dimension(std::string_view control, std::string_view value) const
{
    const auto it = integers_.find(key(control, value));
    return it == integers_.end() ? 0 : it->second;
}

void theme_impl::set_string(std::string_view control, std::string_view value, std::string_view text)
{
    strings_[key(control, value)] = std::string(text);
}

// The reference points into the table, or at a shared empty string for an unknown key. Copy the
// text if it must outlive a later set_string or load_theme.
const std::string& theme_impl::get_string(std::string_view control, std::string_view value) const
{
    const auto it = strings_.find(key(control, value));
    return it == strings_.end() ? empty_text_ : it->second;
}

void theme_impl::set_font(std::string_view control, std::string_view value, const font& f)
{
    fonts_[key(control, value)] = f;
}

font theme_impl::get_font(std::string_view control, std::string_view value) const
{
    const auto it = fonts_.find(key(control, value));
    return it == fonts_.end() ? font{} : it->second;
}

void theme_impl::set_image(std::string_view name, const std::vector<std::uint8_t>& png)
{
    images_[std::string(name)] = png;
}

const std::vector<std::uint8_t>& theme_impl::get_image(std::string_view name)
{
    const auto it = images_.find(name);
    return it == images_.end() ? empty_image_ : it->second;
}

bool theme_impl::load_json(std::string_view text)
{
    // Later faults overwrite earlier ones, so error_ ends up with the last one met, and the result
    // is true only if there was none.
    error_.clear();
    try
    {
        const auto root = nlohmann::json::parse(text);
        const auto& controls = root.at("controls");
        if (!controls.is_array())
            throw json_shape_error("\"controls\" is not an array");
        for (const auto& control : controls)
        {
            const auto type = control.at("type").get<std::string>();
            // nlohmann keeps object members in ascending byte order of their keys.
            for (const auto& [name, value] : control.items())
            {
                if (name == "type")
                    continue;
                // Strings, integers and objects with "font" in their name are taken. Anything
                // else, such as 12.5, true or null, is passed over without an error.
                if (value.is_string())
                {
                    const auto& s = value.get_ref<const std::string&>();
                    // A leading '#' is all that tells a colour from a text, so a text starting
                    // with '#' cannot be given in the file.
                    if (s.empty() || s[0] != '#')
                    {
                        set_string(type, name, s);
                        continue;
                    }
                    const std::string hex = "0x" + s.substr(1);
                    // strtoll sets errno on overflow but never clears it, so an old ERANGE would
                    // otherwise be taken for this value's.
                    errno = 0;
                    const long long number = std::strtoll(hex.c_str(), nullptr, 16);
                    if (errno == ERANGE)
                    {
                        error_ = error(error_type::invalid_value, kLoadJson,
                                       "Error reading color in control: " + type + ", key: " + name + ", value: " + hex);
                        continue;
                    }
                    // "#1E90FF" is read as 0x1E90FF. The mask drops anything above 24 bits, so
                    // "#FF1E90FF" gives the same colour.
                    set_color(type, name, static_cast<std::uint64_t>(number) & 0xFFFFFF);
                }
                else if (value.is_number_integer())
                {
                    // Unsigned values are compared as unsigned, since a number above the signed
                    // 64-bit range would change its value in the signed getter.
                    if (is_dimension(name) &&
                        (value.is_number_unsigned() ? value.get<std::uint64_t>() > static_cast<std::uint64_t>(max_dimension)
                                                    : value.get<std::int64_t>() < 0 ||
                                                          value.get<std::int64_t>() > max_dimension))
                    {
                        error_ = error(error_type::invalid_value, kLoadJson,
                                       "Error reading dimension in control: " + type + ", key: " + name +
                                           ", value: " + value.dump());
                        continue;
                    }
                    // Also takes colours written as plain numbers: 16777215 is stored as 0xFFFFFF.
                    // These are not masked to 24 bits as the '#' form is.
                    set_dimension(type, name, static_cast<std::int32_t>(low_32_bits(value)));
                }
                else if (value.is_object() && name.find("font") != std::string::npos)
                {
                    std::string size_text;
                    const font f = read_font(value, size_text);
                    if (f.size < 0)
                    {
                        error_ = error(error_type::invalid_value, kLoadJson,
                                       "Error reading font size in control: " + type + ", key: " + name +
                                           ", value: " + size_text);
                        continue;
                    }
                    set_font(type, name, f);
                }
            }
        }

        // Required even when there are no images: a missing "images" makes the load fail, though
        // the controls above are already stored.
        const auto& images = root.at("images");
        if (!images.is_array())
            throw json_shape_error("\"images\" is not an array");
        for (const auto& image : images)
        {
            if (!image.is_object())
                throw json_shape_error("an image is not an object");
            std::vector<std::uint8_t> bytes;
            std::string image_name;
            for (const auto& [name, value] : image.items())
            {
                image_name = name;
                std::string group;
                // Bytes are written as four characters each, prefix included: "0x1F, 0x0A" gives
                // 31 and 10. Blanks and commas are skipped wherever they stand, so the groups are
                // found by count and not by separator.
                for (const char c : value.get<std::string>())
                {
                    if (c == ' ' || c == ',')
                        continue;
                    group += c;
                    if (group.size() < 4)
                        continue;
                    char* end = nullptr;
                    const unsigned long byte = std::strtoul(group.c_str(), &end, 16);
                    // The end pointer reaches the terminator only if all four characters were read
                    // as a number. "0x1G" stops at the G, so it is reported and adds no byte, and
                    // reading goes on with the next group.
                    if (end != nullptr && *end == '\0')
                        bytes.push_back(static_cast<std::uint8_t>(byte & 0xFF));
                    else
                        error_ = error(error_type::invalid_value, kLoadJson,
                                       "Error reading theme image json: " + name + ", value: " + group);
                    group.clear();
                }
            }
            // An empty object has no name to store under and is skipped without an error.
            if (!image.empty())
                set_image(image_name, bytes);
        }
    }
    catch (const std::exception& e)
    {
        // Syntax errors, missing members and wrong types all arrive here, and replace any error
        // noted for a single value before.
        error_ = error(error_type::invalid_json, kLoadJson, std::string("Error reading theme json: ") + e.what());
    }
    return error_.type == error_type::ok;
}

bool theme_impl::load_file(std::string_view file_name)
{
    error_.clear();
    const std::string path = real_path(file_name);
    std::string text;
    if (!read_whole_file(path, text))
    {
        // Saved first, because building the message below may change errno.
        const int code = errno;
        error_ = error(error_type::file_not_found, "theme_impl::load_file()",
                       "Unable to open theme file: " + path + " errno: " + std::to_string(code));
        return false;
    }
    return load_json(text);
}

void theme_impl::load_theme(const i_theme& other)
{
    // Only another theme_impl has tables to copy; any other kind of theme leaves this one
    // unchanged, with no error set.
    const auto* source = dynamic_cast<const theme_impl*>(&other);
    if (source == nullptr || source == this)
        return;
    // Whole tables are replaced, so entries found only here are lost. The name, the images and the
    // error stay this theme's own.
    integers_ = source->integers_;
    strings_ = source->strings_;
    fonts_ = source->fonts_;
}

error theme_impl::get_error() const
{
    return error_;
}

} // namespace lyr
