/*
 * Chooses between the RTP socket and the WebSocket one by a single fact, whether server_ is empty.
 * Settings must be in place before Start, which reads them once to open the chosen socket.
 */
#include "devices/MediaLink.h"

#include "transport/ProxyConfig.h"

namespace Client
{

void MediaLink::SetRTPParams(std::string_view address, unsigned short port)
{
    // An empty server_ is what switches UseWSM back to RTP.
    server_.clear();
    token_.clear();
    media_.clear();
    rtp_.SetDefaultAddress(address, port);
}

void MediaLink::SetWSMParams(std::string_view server, std::string_view access_token, std::string_view media_address)
{
    server_ = server;
    token_ = access_token;
    media_ = media_address;
}

Transport::ISocket& MediaLink::Chosen() const
{
    if (UseWSM())
        return wsm_;
    return rtp_;
}

void MediaLink::Start() const
{
    if (UseWSM())
        wsm_.Start(server_, token_, media_, Transport::LoadProxyConfig(), true);
    else
        rtp_.Start(Transport::Address::DefaultFamily, 0);
}

void MediaLink::Stop() const
{
    rtp_.Stop();
    wsm_.Stop();
}

bool MediaLink::IsForeign(const Transport::Address* from) const
{
    // A null sender address counts as not foreign, so callers without one are let through.
    return from && !UseWSM() && !from->SameEndpoint(rtp_.GetDefaultAddress());
}

} // namespace Client
