// The registry is a header; compiling it here checks its ids once for the whole program.
#include "client/common/UserEvents.h"
