#pragma once

// The program's start, step by step: where the time from exec to a drawn, signed-in window
// goes. Each step is one line, "<monotonic clock in ns> <step>", appended as it happens to
// the file the environment names in TQ_STARTUP_STEPS; without it nothing is recorded and a
// step costs one check. The monotonic clock is the one a measuring program starts its own
// clock on before the exec, so it reads each step as time since the exec.
//
// Threads: any; a step is one write of one line.

#include <string_view>

namespace Common
{

inline constexpr const char* kStartupStepsVariable = "TQ_STARTUP_STEPS";

void StartupStep(std::string_view step);

} // namespace Common
