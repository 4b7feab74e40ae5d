#pragma once

// The client's resources folder as the tests see it: where the built folder lies, its
// JSON files read strictly, its manifests, and the lookups the program's code makes into
// it (found in the sources by pattern, so new code is covered without editing a list).

#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
// GCC 12 reports libstdc++'s own std::function inside <regex> as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tqtest
{

// The folder the build assembles (locales, themes, images/<theme>/..., sounds/).
inline std::string ResourcesDir()
{
#ifdef TQ_RESOURCES_DIR
    return TQ_RESOURCES_DIR;
#else
    return BinaryDir() + "/resources";
#endif
}

// Reads a resource file as the loaders must: one strict JSON value, no comments, nothing
// but white space after it. Throws nlohmann::json::exception on anything else.
inline nlohmann::json ReadStrictJson(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

// Lines of a manifest under res/, without comments and blank lines, split at blanks.
inline std::vector<std::vector<std::string>> ReadManifest(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;)
            row.push_back(word);
        rows.push_back(std::move(row));
    }
    return rows;
}

// What the program's code asks of its resources.
struct ResourceUse
{
    std::set<std::pair<std::string, std::string>> locale_pairs;  // ("message", "title_error")
    std::set<std::string> locale_sections;                       // section given, key computed
    // (kind, control, value): kind is "color", "dimension", "font" or "string".
    std::set<std::tuple<std::string, std::string, std::string>> theme_values;
    std::set<std::pair<std::string, std::string>> theme_values_any_control;  // (kind, value)
    std::set<std::string> theme_images;   // "window_close"
    std::set<std::string> image_files;    // "MainToolbar/call.png"
    std::set<std::string> sound_files;    // "sounds/CallIn.wav"
};

// Adds the lookups found in one text of C++ source. A theme lookup takes a control, a value and
// at most a theme variable, never a literal third argument: that keeps settings reads
// (section, key, default) out of the theme's list.
inline void ScanSource(const std::string& text, ResourceUse& use)
{
    static const std::regex locale_pair(
        R"re((?:\blocale|->get|\.get)\(\s*"([A-Za-z0-9_]+)"\s*,\s*"([A-Za-z0-9_]+)"\s*(?:,\s*[A-Za-z_][A-Za-z0-9_]*\s*)?\))re");
    static const std::regex locale_section(
        R"re((?:\blocale|->get|\.get)\(\s*"([A-Za-z0-9_]+)"\s*,\s*[A-Za-z_(])re");
    static const std::regex theme_pair(
        R"re((?:\btheme_|->get_|\.get_)(color|dimension|font|string)\(\s*"([A-Za-z0-9_]+)"\s*,\s*"([A-Za-z0-9_]+)"\s*(?:,\s*[A-Za-z_][A-Za-z0-9_]*\s*)?\))re");
    static const std::regex theme_value(
        R"re((?:\btheme_|->get_|\.get_)(color|dimension|font|string)\(\s*[A-Za-z_][A-Za-z0-9_:.>()-]*\s*,\s*"([A-Za-z0-9_]+)"\s*(?:,\s*[A-Za-z_][A-Za-z0-9_]*\s*)?\))re");
    static const std::regex theme_image(R"re((?:\btheme_image|->get_image|\.get_image)\(\s*"([A-Za-z0-9_]+)")re");
    static const std::regex image_file(R"re("([A-Za-z0-9_/]+\.png)")re");
    static const std::regex sound_file(R"re("(sounds/[A-Za-z0-9_]+\.wav)")re");

    // A lookup starts at one of a few words, so the patterns are tried only where one of those
    // words is, on a stretch long enough for any call: running them over every position of every
    // source took some fifteen seconds of a sanitized test's time. The results are sets, so a
    // call found from two words counts once.
    const std::string_view words[] = {"locale(", "get(", "get_", "theme_", "\"sounds/", ".png\""};
    constexpr std::size_t kBefore = 2;   // "->" or "." before a "get"
    constexpr std::size_t kLonger = 512; // past the longest call's arguments
    std::set<std::size_t> starts;
    for (const auto word : words)
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        {
            if (word == ".png\"")
            {
                // A file name is a literal: it starts at the quote before it on its line.
                const auto quote = text.find_last_of("\"\n", at == 0 ? 0 : at - 1);
                if (quote != std::string::npos && text[quote] == '"')
                    starts.insert(quote);
                continue;
            }
            for (std::size_t back = 0; back <= kBefore && back <= at; ++back)
                starts.insert(at - back);
        }
    auto each = [&](const std::regex& re, auto&& add) {
        for (const auto start : starts)
        {
            const auto first = text.begin() + static_cast<std::ptrdiff_t>(start);
            const auto last = text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), start + kLonger));
            auto flags = std::regex_constants::match_continuous;
            if (start > 0)
                flags |= std::regex_constants::match_prev_avail;
            std::smatch m;
            if (std::regex_search(first, last, m, re, flags))
                add(m);
        }
    };
    each(locale_pair, [&](const std::smatch& m) { use.locale_pairs.emplace(m[1], m[2]); });
    each(locale_section, [&](const std::smatch& m) { use.locale_sections.insert(m[1]); });
    each(theme_pair, [&](const std::smatch& m) { use.theme_values.emplace(m[1], m[2], m[3]); });
    each(theme_value, [&](const std::smatch& m) { use.theme_values_any_control.emplace(m[1], m[2]); });
    each(theme_image, [&](const std::smatch& m) { use.theme_images.insert(m[1]); });
    each(image_file, [&](const std::smatch& m) { use.image_files.insert(m[1]); });
    each(sound_file, [&](const std::smatch& m) { use.sound_files.insert(m[1]); });
}

// Scans every source of the program (not the tests, benchmarks or fuzzers).
inline ResourceUse ScanProgramSources()
{
    ResourceUse use;
    for (const char* folder : {"app", "client", "controller", "devices", "media", "proto", "storage", "toolkit", "transport"})
    {
        const std::filesystem::path root = SourceDir() + "/" + folder;
        if (!std::filesystem::exists(root))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
                ScanSource(ReadFile(entry.path().string()), use);
        }
    }
    return use;
}

} // namespace tqtest
