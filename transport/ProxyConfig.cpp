#include "transport/ProxyConfig.h"

#include "app/config.h"

#include <spdlog/spdlog.h>

namespace Transport
{

ProxyConfig LoadProxyConfig()
{
    ProxyConfig config;
    config.type = lyr::config::get_int("Connection", "ProxyType", 0);
    config.address = lyr::config::get_string("Connection", "ProxyAddress", "");
    const int port = lyr::config::get_int("Connection", "ProxyPort", 0);
    config.user = lyr::config::get_string("Connection", "ProxyUser", "");
    config.password = lyr::config::get_string("Connection", "ProxyPass", "");

    const bool inUse = config.type != 0 && !config.address.empty();
    if (port >= 0 && port <= 65535)
    {
        config.port = static_cast<uint16_t>(port);
        config.enabled = inUse && config.port != 0;
    }
    else if (inUse)
    {
        // Keeping the low 16 bits would quietly send the connection to another port (or, for
        // 65536, past the proxy altogether); such a setting fails through the proxy road
        // instead, where the user is asked to correct it.
        config.error = "ProxyPort " + std::to_string(port) + " is outside 1..65535";
        config.enabled = true;
        spdlog::get("Error")->error("LoadProxyConfig :: invalid proxy setting: {}", config.error);
    }
    return config;
}

} // namespace Transport
