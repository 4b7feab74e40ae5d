/*
 * Reads the file in binary mode, so its bytes reach the caller without any line ending conversion.
 */
#include "toolkit/json_reading.h"

#include <fstream>
#include <sstream>

namespace lyr
{

bool read_whole_file(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

} // namespace lyr
