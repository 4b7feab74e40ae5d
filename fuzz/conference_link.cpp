// A conference link from the command line (or a desktop launcher) as the start-up reads
// it: the tag is the fourth piece of a link split at every "/" with empty pieces kept, and
// nothing else; it never holds a "/", and the pieces before it give the link back.
#include "app/Client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    const std::string tag = Client::GetConferenceTag(link);

    size_t slashes = 0;
    for (char c : link)
        slashes += c == '/';
    if (slashes != 3 && !tag.empty())
        std::abort();
    if (slashes == 3)
    {
        // The tag is exactly what follows the third "/".
        if (tag != link.substr(link.rfind('/') + 1))
            std::abort();
    }
    if (tag.find('/') != std::string::npos)
        std::abort();
    return 0;
}
