/*
 * Encodes the joined text and then replaces the three Base64 characters that are not alphanumeric.
 */
#include "app/SrvUsrCode.h"

#include "app/Base64.h"
#include "app/config.h"

namespace Common
{

std::string SrvUsrCode(std::string_view address, std::string_view login)
{
    std::string joined(address);
    joined.append(login);
    std::string code = toBase64(joined);
    // One-way: "a", "c" and "d" are ordinary Base64 letters too, so the original text cannot be
    // recovered.
    for (auto& c : code)
    {
        if (c == '+')
            c = 'a';
        else if (c == '/')
            c = 'c';
        else if (c == '=')
            c = 'd';
    }
    return code;
}

std::string SrvUsrCode()
{
    return SrvUsrCode(lyr::config::get_string("Connection", "Address", ""),
                      lyr::config::get_string("Credentials", "Login", ""));
}

} // namespace Common
