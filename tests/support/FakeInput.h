#pragma once

// Pointer and keyboard input sent to an X server through its XTest extension from a client
// of the test's own, the path xdotool takes, without starting a program per click or key.
// It understands the xdotool commands the tests use most (mousemove, key, keydown, keyup,
// type) in the forms they use; anything else, buttons included, is left to xdotool itself.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqtest
{

class FakeInput
{
public:
    explicit FakeInput(const std::string& display);
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    bool ok() const;
    // Runs an xdotool command line (without "xdotool"): true when it was sent and the server
    // has taken it (a round trip follows the input), false when it was understood but failed
    // (a window that is gone), nothing when it is a command or form this does not speak (a
    // window search, an option it does not know, a key name or character the keyboard lacks),
    // before anything was sent.
    std::optional<bool> Run(const std::vector<std::string>& args);

private:
    struct Stroke
    {
        std::uint8_t keycode = 0;
        bool shift = false;
    };
    struct Chord
    {
        std::vector<std::uint8_t> keys; // pressed in this order, released in the reverse
    };

    std::optional<bool> Motion(const std::vector<std::string>& args);
    std::optional<bool> Keys(const std::vector<std::string>& args);
    std::optional<bool> Type(const std::vector<std::string>& args);
    // The keycode that gives `keysym`, and whether Shift must be held for it; nothing when the
    // keyboard has no such key.
    std::optional<Stroke> Find(std::uint32_t keysym);
    std::optional<Chord> ChordOf(const std::string& combination);
    void LoadKeyboard();
    void Key(std::uint8_t type, std::uint8_t keycode);
    bool Sync();

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint8_t min_keycode_ = 0;
    std::uint8_t per_keycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
};

} // namespace tqtest
