// The program's entry: everything up to a ready toolkit, then the main window until the
// toolkit's loop is stopped. The settings store writes its file when it is released at
// process exit.

#include "client/Startup.h"

int main(int argc, char* argv[])
{
    Client::StartupState state;
    if (const auto code = Client::StartApplication(argc, argv, state))
        return *code;
    return Client::RunApplication(state);
}

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, under cairo's font selection for the window's text, keeps patterns it never
// frees for the life of the process; they are not ours to release.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
