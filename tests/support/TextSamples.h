#pragma once

// Texts that laying out must handle: long words without a blank, none of whose lines repeat
// another (so no measurement of one line is served from the cache for the next), and words of
// user-perceived characters made of several code points.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tqtest
{

// `n` Latin letters without a blank, in an order that does not repeat within a line.
inline std::string LettersWithoutBlank(std::size_t n)
{
    std::string text;
    text.reserve(n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i)
    {
        x = x * 1103515245u + 12345u;
        text += static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

// A word of whole user-perceived characters, each of several code points, and the byte
// offsets between them (0 and the word's length included): a line may end only there.
struct ClusterWord
{
    const char* name;
    std::string word;
    std::vector<std::size_t> boundaries;
};

inline ClusterWord MakeClusterWord(const char* name, const std::vector<std::string>& characters, int repeat)
{
    ClusterWord w{name, {}, {0}};
    for (int r = 0; r < repeat; ++r)
        for (const std::string& c : characters)
        {
            w.word += c;
            w.boundaries.push_back(w.word.size());
        }
    return w;
}

// Letters with combining accents, a thumbs-up with its skin tone, families joined by zero-width
// joiners, flags of two regional indicators, and a Hangul syllable written as three jamo.
inline std::vector<ClusterWord> ClusterWords()
{
    return {
        MakeClusterWord("combining accents", {"e\u0301", "a\u0308\u0323", "o\u0302", "n\u0303"}, 12),
        MakeClusterWord("skin tones", {"\U0001F44D\U0001F3FD", "\U0001F44B\U0001F3FF", "x"}, 10),
        MakeClusterWord("zero-width joiners",
                        {"\U0001F469\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F4BB", "y"}, 8),
        MakeClusterWord("flags", {"\U0001F1EB\U0001F1F7", "\U0001F1EF\U0001F1F5", "\U0001F1F0\U0001F1FF"}, 10),
        MakeClusterWord("jamo", {"\u1100\u1161\u11A8", "\u1102\u1165"}, 12),
    };
}

} // namespace tqtest
