/*
 * Creates the logger through Common::CreateLogger, then exits with status 0.
 */
#include "app/Logger.h"

int main()
{
    Common::CreateLogger("", 5);
    return 0;
}
