/*
 * Turns xdotool-style argument lists into XTest requests on an xcb connection of its own. The
 * constructor connects and copies the server's keyboard map once; Find searches that copy for the
 * keycode and Shift state of a keysym, and ChordOf, Keys and Type build on it. Run picks the
 * handler for a command, and the handler parses its arguments and looks up its keys before it
 * queues input, so an empty result means that no input was sent and the caller may pass the same
 * command on. Queued requests leave with the flush before a pause or with the round trip in Sync.
 */
#include "tests/support/FakeInput.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tqtest
{

namespace
{

// xdotool's own default: 12 ms between keys and characters.
constexpr int kFakeInputKeyDelayMs = 12;

// Accepts a decimal number only when it fills the whole text: "-5" gives -5, while "", "12px",
// "0x1f" and a value too large for int give nothing.
std::optional<int> FakeInputNumber(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The number after the option at args[i], moving i onto it; nothing when it is missing.
std::optional<int> FakeInputOptionValue(const std::vector<std::string>& args, std::size_t& i)
{
    // i moves only when a value follows, so a trailing option cannot make the caller index past
    // the end.
    if (i + 1 >= args.size())
        return std::nullopt;
    return FakeInputNumber(args[++i]);
}

// The words of a key or type command after its name, and its --delay in `delay`; nothing when
// it carries an option only xdotool knows (--clearmodifiers, --window, ...).
std::optional<std::vector<std::string>> FakeInputWords(const std::vector<std::string>& args, int& delay)
{
    std::vector<std::string> words;
    // Starts at 1 because args[0] is the command itself. A --delay may stand anywhere among the
    // words, and the last one wins.
    for (std::size_t i = 1; i < args.size(); ++i)
    {
        if (args[i].rfind("--", 0) != 0)
        {
            words.push_back(args[i]);
            continue;
        }
        // An unknown option and a --delay without a valid number both end up as an empty v, so one
        // test refuses the whole command.
        const auto v = args[i] == "--delay" ? FakeInputOptionValue(args, i) : std::nullopt;
        if (!v)
            return std::nullopt;
        delay = *v;
    }
    return words;
}

void FakeInputPause(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The code points of UTF-8 text; nothing for a malformed sequence.
std::optional<std::vector<std::uint32_t>> FakeInputCodePoints(const std::string& text)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the sequence length and the top bits of the code point. For the
        // bytes C3 A9, extra is 1 and cp starts as 3; the loop below then makes (3 << 6) | 0x29 =
        // 0xE9.
        if (c < 0x80)
            cp = c;
        else if ((c & 0xE0) == 0xC0)
            extra = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, cp = c & 0x07;
        else
            return std::nullopt;
        // The last continuation byte sits at i + extra, so this test must come before the loop
        // that reads up to that index.
        if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0)
            return std::nullopt; // cut short
        for (int k = 1; k <= extra; ++k)
        {
            const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (n & 0x3F);
        }
        out.push_back(cp);
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

// Gives the X keysym for a code point. Control characters with a key of their own are mapped
// first; what lies outside Latin-1 gets the Unicode keysym form, so U+20AC becomes 0x010020AC.
std::uint32_t FakeInputKeysymOf(std::uint32_t cp)
{
    switch (cp)
    {
    case '\n': return XKB_KEY_Return;
    case '\t': return XKB_KEY_Tab;
    case '\b': return XKB_KEY_BackSpace;
    default: break;
    }
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF))
        return cp; // Latin-1 keysyms are their code points
    return 0x01000000 | cp;
}

} // namespace

FakeInput::FakeInput(const std::string& display)
{
    // xcb_connect reports failure through the returned object rather than by null, so that object
    // is kept and disconnected in the destructor even after an error. The early return leaves
    // per_keycode_ at 0, which makes ok() false.
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_))
        return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    LoadKeyboard();
}

FakeInput::~FakeInput()
{
    if (conn_ != nullptr)
        xcb_disconnect(conn_);
}

// per_keycode_ stays 0 until the keyboard map has been read, so this also covers a connection that
// works but gave no map.
bool FakeInput::ok() const
{
    return conn_ != nullptr && !xcb_connection_has_error(conn_) && per_keycode_ > 0;
}

// Fills keysyms_ as one row of per_keycode_ entries for each keycode, starting at min_keycode_. It
// runs once, from the constructor, so a later change of the server's map is not seen by Find.
void FakeInput::LoadKeyboard()
{
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    min_keycode_ = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, min_keycode_, count), nullptr);
    if (reply == nullptr)
        return;
    per_keycode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    // The keysyms lie inside the reply's own memory, so they are copied before it is freed.
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
}

std::optional<FakeInput::Stroke> FakeInput::Find(std::uint32_t keysym)
{
    // Keysym 0 is NoSymbol, which marks empty places in the map; searching for it would return
    // some unrelated key. The check on per_keycode_ also protects the division below.
    if (per_keycode_ == 0 || keysym == 0)
        return std::nullopt;
    // The plain level first: a key found there needs no Shift.
    for (int level = 0; level < std::min<int>(2, per_keycode_); ++level)
        for (std::size_t i = static_cast<std::size_t>(level); i < keysyms_.size(); i += per_keycode_)
            if (keysyms_[i] == keysym)
                return Stroke{static_cast<std::uint8_t>(min_keycode_ + i / per_keycode_), level == 1};
    return std::nullopt;
}

// Splits the combination at each '+' and collects keycodes in the order they must go down. An
// empty part, as in "a+" or an empty word, or a name without a key refuses the whole chord.
std::optional<FakeInput::Chord> FakeInput::ChordOf(const std::string& combination)
{
    Chord chord;
    bool shift = false;
    std::size_t start = 0;
    while (start <= combination.size())
    {
        // "ctrl+a", and a lone "+" as the key itself.
        std::size_t plus = combination.find('+', start);
        // A '+' that is both the start and the end of what remains is a key name, not a separator:
        // "ctrl++" yields "ctrl" and then "+".
        if (plus == start && plus + 1 == combination.size())
            plus = std::string::npos;
        const std::string name = combination.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (name.empty())
            return std::nullopt;
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::uint32_t keysym = 0;
        if (lower == "ctrl" || lower == "control")
            keysym = XKB_KEY_Control_L;
        else if (lower == "shift")
            keysym = XKB_KEY_Shift_L;
        else if (lower == "alt")
            keysym = XKB_KEY_Alt_L;
        else if (lower == "super")
            keysym = XKB_KEY_Super_L;
        else if (lower == "meta")
            keysym = XKB_KEY_Meta_L;
        else
        {
            // The exact spelling is tried first so that "A" and "a" stay different keysyms;
            // ignoring case is only the fallback, which lets "return" find Return.
            keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
            if (keysym == XKB_KEY_NoSymbol)
                keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
        }
        const auto stroke = Find(keysym);
        if (!stroke)
            return std::nullopt;
        if (keysym == XKB_KEY_Shift_L)
            shift = true;
        // Adds Shift just before a key that needs it, unless the chord already holds it: "ctrl+A"
        // becomes Control, Shift, a, while "shift+A" gets no second Shift.
        if (stroke->shift && !shift)
        {
            const auto shift_key = Find(XKB_KEY_Shift_L);
            if (!shift_key)
                return std::nullopt;
            chord.keys.push_back(shift_key->keycode);
            shift = true;
        }
        chord.keys.push_back(stroke->keycode);
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    return chord;
}

// Only queues the event in xcb's output buffer; the callers decide when it is flushed.
void FakeInput::Key(std::uint8_t type, std::uint8_t keycode)
{
    xcb_test_fake_input(conn_, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// Waiting for the reply also flushes the buffer, so callers need no flush of their own at the end.
// False means that no reply came, as when the connection has broken.
bool FakeInput::Sync()
{
    // A reply means the server has handled every request before it, the fake input included,
    // and queued the events it made for their clients.
    auto* reply = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    if (reply == nullptr)
        return false;
    std::free(reply);
    return true;
}

std::optional<bool> FakeInput::Run(const std::vector<std::string>& args)
{
    if (!ok() || args.empty())
        return std::nullopt;
    const std::string& command = args[0];
    // Buttons stay with xdotool: a press or release that reaches the server ahead of a window
    // manager's handling of the one before (its click grab, the start of a move it was asked
    // for) changes what the manager does, and the tests' waits were written against the pace
    // of xdotool's start.
    if (command == "mousemove")
        return Motion(args);
    if (command == "key" || command == "keydown" || command == "keyup")
        return Keys(args);
    if (command == "type")
        return Type(args);
    return std::nullopt;
}

std::optional<bool> FakeInput::Motion(const std::vector<std::string>& args)
{
    std::optional<xcb_window_t> window;
    std::vector<int> numbers;
    for (std::size_t i = 1; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--sync")
            continue; // every command here ends with a round trip
        if (a == "--window")
        {
            // The id is read as a decimal int, so a hexadecimal id or one above the int range
            // refuses the command.
            const auto v = FakeInputOptionValue(args, i);
            if (!v)
                return std::nullopt;
            window = static_cast<xcb_window_t>(*v);
            continue;
        }
        const auto v = FakeInputNumber(a);
        if (!v)
            return std::nullopt;
        numbers.push_back(*v);
    }
    if (numbers.size() != 2)
        return std::nullopt;
    int x = numbers[0];
    int y = numbers[1];
    // XTest is given root coordinates here, so a position inside a window is translated first: 10
    // 20 in a window whose origin is at 100,50 becomes 110,70. No reply, as for a window that is
    // gone, counts as a failure and not as an unknown form.
    if (window)
    {
        auto* reply = xcb_translate_coordinates_reply(
            conn_,
            xcb_translate_coordinates(conn_, *window, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)),
            nullptr);
        if (reply == nullptr)
            return false;
        x = reply->dst_x;
        y = reply->dst_y;
        std::free(reply);
    }
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    return Sync();
}

std::optional<bool> FakeInput::Keys(const std::vector<std::string>& args)
{
    const std::string& command = args[0];
    int delay = kFakeInputKeyDelayMs;
    const auto words = FakeInputWords(args, delay);
    if (!words)
        return std::nullopt;
    // All chords are resolved before the first press, so an unknown name in the last word cannot
    // leave earlier keys already sent.
    std::vector<Chord> chords;
    for (const auto& word : *words)
    {
        auto chord = ChordOf(word);
        if (!chord)
            return std::nullopt;
        chords.push_back(std::move(*chord));
    }
    if (chords.empty())
        return std::nullopt;
    for (std::size_t c = 0; c < chords.size(); ++c)
    {
        if (c > 0)
        {
            // Without the flush the events would wait in the buffer through the pause and reach
            // the server in one burst.
            xcb_flush(conn_);
            FakeInputPause(delay);
        }
        if (command != "keyup")
            for (const auto k : chords[c].keys)
                Key(XCB_KEY_PRESS, k);
        // Releases run backwards so that modifiers outlast the key they modify: for ctrl+a the
        // order is Control down, a down, a up, Control up.
        if (command != "keydown")
            for (auto it = chords[c].keys.rbegin(); it != chords[c].keys.rend(); ++it)
                Key(XCB_KEY_RELEASE, *it);
    }
    return Sync();
}

std::optional<bool> FakeInput::Type(const std::vector<std::string>& args)
{
    int delay = kFakeInputKeyDelayMs;
    const auto words = FakeInputWords(args, delay);
    if (!words)
        return std::nullopt;
    // Characters of all words go into one list with nothing between them, so the words "ab" and
    // "cd" type abcd.
    std::vector<Stroke> strokes;
    for (const auto& word : *words)
    {
        const auto points = FakeInputCodePoints(word);
        if (!points)
            return std::nullopt;
        // Every character is found before the first is typed: a text the keyboard cannot
        // give is typed by xdotool whole (it maps a spare key for it), never half by each.
        for (const auto cp : *points)
        {
            const auto stroke = Find(FakeInputKeysymOf(cp));
            if (!stroke)
                return std::nullopt;
            strokes.push_back(*stroke);
        }
    }
    const auto shift = Find(XKB_KEY_Shift_L);
    for (std::size_t i = 0; i < strokes.size(); ++i)
    {
        if (i > 0)
        {
            xcb_flush(conn_);
            FakeInputPause(delay);
        }
        // Shift goes down and up around each shifted character on its own, so it is never held
        // during a pause or for the next plain character.
        if (strokes[i].shift)
        {
            if (!shift)
                return false;
            Key(XCB_KEY_PRESS, shift->keycode);
        }
        Key(XCB_KEY_PRESS, strokes[i].keycode);
        Key(XCB_KEY_RELEASE, strokes[i].keycode);
        if (strokes[i].shift)
            Key(XCB_KEY_RELEASE, shift->keycode);
    }
    return Sync();
}

} // namespace tqtest
