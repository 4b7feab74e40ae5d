#pragma once

#include "toolkit/error.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>

namespace lyr::framework
{

// Sets the process locale from the environment, opens the X connection and starts the
// toolkit's event thread. Main thread, once. False when no X connection could be opened
// (the reason is in get_error()).
bool init();

// Blocks the calling thread until stop(), looking every 100 ms. Returns at once when a
// loop is already running.
void run();
// Ends run() within 100 ms; any thread.
void stop();

// Runs `task` on the event thread (the UI thread); any thread.
void post(std::function<void()> task);
// Receives every X event on the event thread.
void set_event_handler(std::function<void(const xcb_generic_event_t&)> handler);

// The X connection and its first screen; null before init or without a display.
xcb_connection_t* connection();
xcb_screen_t* screen();
// An X atom by name (interned once); 0 without a connection.
std::uint32_t atom(const char* name);

error get_error();

// Stops the event thread and closes the X connection (also done at process exit).
void shutdown();

} // namespace lyr::framework
