#pragma once

#include "toolkit/common.h"
#include "toolkit/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

// A theme: colours, sizes, texts and fonts by (control, value name), PNG images by name.
// Colours and dimensions share one table. Filled on the main thread at start-up, then read
// and switched on the UI thread only.
class i_theme
{
public:
    virtual std::string get_name() const = 0;
    virtual void set_color(std::string_view control, std::string_view value, std::uint64_t color) = 0;
    virtual unsigned long get_color(std::string_view control, std::string_view value) const = 0;
    virtual void set_dimension(std::string_view control, std::string_view value, std::int32_t dimension) = 0;
    virtual std::int32_t get_dimension(std::string_view control, std::string_view value) const = 0;
    virtual void set_string(std::string_view control, std::string_view value, std::string_view text) = 0;
    virtual const std::string& get_string(std::string_view control, std::string_view value) const = 0;
    virtual void set_font(std::string_view control, std::string_view value, const font& f) = 0;
    virtual font get_font(std::string_view control, std::string_view value) const = 0;
    virtual void set_image(std::string_view name, const std::vector<std::uint8_t>& png) = 0;
    virtual const std::vector<std::uint8_t>& get_image(std::string_view name) = 0;
    virtual bool load_json(std::string_view text) = 0;
    virtual bool load_file(std::string_view file_name) = 0;
    // Replaces the integer, string and font tables with copies of the other theme's.
    virtual void load_theme(const i_theme& other) = 0;
    virtual error get_error() const = 0;
    virtual ~i_theme() = default;
};

} // namespace lyr
