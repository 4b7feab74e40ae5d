#include "controller/SpeedTester.h"

#include "app/Logger.h"
#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdDeliveryBlobs.h"
#include "proto/CmdDisconnect.h"
#include "proto/CmdLoadBlobs.h"
#include "proto/CmdPing.h"
#include "proto/CommandType.h"
#include "toolkit/locale_selector.h"
#include "transport/URI.h"

#include <spdlog/spdlog.h>


namespace NetTester
{

namespace
{

using Common::FetchLogger;

} // namespace

SpeedTester::SpeedTester(std::shared_ptr<lyr::i_locale> locale, ResultCallback result, ProgressCallback progress,
                         Controller::Clock& clock, Transport::WebSocketTimeouts timeouts)
    : locale_(std::move(locale)),
      result_(std::move(result)),
      progress_(std::move(progress)),
      clock_(clock),
      system_(FetchLogger("System")),
      error_(FetchLogger("Error")),
      socket_([this](Transport::WSMethod method, std::string_view text) { OnWebSocket(method, text); }, timeouts)
{
}

SpeedTester::~SpeedTester()
{
    Stop();
}

void SpeedTester::SetParams(std::string_view server, std::string_view access_token,
                            const Transport::ProxyConfig& proxy, bool secure)
{
    std::lock_guard<std::mutex> lock(paramsMutex_);
    server_ = server;
    accessToken_ = access_token;
    proxy_ = proxy;
    secure_ = secure;
}

void SpeedTester::DoTheTest()
{
    {
        std::lock_guard<std::mutex> lock(paramsMutex_);
        if (server_.empty())
            return;
    }
    Stop();
    worker_ = std::thread([this] { Connect(); });
}

void SpeedTester::Stop()
{
    // The worker first: a Connect still under way would otherwise open a link after the
    // logout below had closed the old one.
    if (worker_.joinable())
        worker_.join();
    Logout();
    // No callback can start a final logout any more: the link is closed.
    JoinLogout();
    system_->info("SpeedTester :: Ended");
}

void SpeedTester::JoinLogout()
{
    std::thread pending;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        pending.swap(logoutThread_);
    }
    if (pending.joinable())
        pending.join();
}

std::string SpeedTester::Text(std::string_view key) const
{
    return locale_ ? locale_->get("net_test", key) : std::string();
}

void SpeedTester::Progress(std::string_view text, int percent)
{
    if (progress_)
        progress_(text, percent);
    std::this_thread::yield();
}

void SpeedTester::Connect()
{
    Progress(Text("connecting"), 0);
    std::string url;
    Transport::ProxyConfig proxy;
    {
        std::lock_guard<std::mutex> lock(paramsMutex_);
        url = (secure_ ? "https://" : "http://") + Transport::EnsurePort443(server_);
        proxy = proxy_;
    }
    // A fresh test: nothing of the last one may be measured against this one. Written
    // before the link's I/O thread starts, which alone touches them from then on.
    phase_ = 0;
    counter_ = 0;
    measured_ = 0;
    sum_ = 0;
    start_ = {};
    awaiting_ = false;
    inputSpeed_ = 0;
    outputSpeed_ = 0;
    reported_ = false;
    socket_.SetProxyConfig(proxy);
    socket_.Connect(url);
}

void SpeedTester::Logon()
{
    std::string token;
    {
        std::lock_guard<std::mutex> lock(paramsMutex_);
        token = accessToken_;
    }
    if (!socket_.IsConnected())
        return;
    Proto::CONNECT_REQUEST::Command request;
    request.channel_type = Proto::CONNECT_REQUEST::ChannelType::SpeedTest;
    request.access_token = token;
    socket_.Send(request.Serialize());
}

void SpeedTester::RequestInputBlob()
{
    awaiting_ = true;
    start_ = clock_.Now();
    socket_.Send(Proto::LOAD_BLOBS::Command({std::string(kTestGuid)}).Serialize());
}

std::string SpeedTester::MakeBlob(std::mt19937& random)
{
    std::string blob(kBlobSize, '\0');
    blob[0] = 0x02;
    blob[3] = 0x01;
    // The test GUID in text order: fifteen zero bytes, then 1.
    blob[4 + 15] = 0x01;
    std::uniform_int_distribution<int> draw(0, 126);
    for (size_t i = 20; i < kBlobSize - 1;)
    {
        const int c = draw(random);
        // Plain ranges rather than std::isalnum, which asks the locale for every draw.
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            blob[i++] = static_cast<char>(c);
    }
    return blob;
}

void SpeedTester::SendOutputBlob()
{
    const std::string blob = MakeBlob(random_);
    awaiting_ = true;
    // Taken after the blob is built: only the network is timed.
    start_ = clock_.Now();
    socket_.Send(blob);
}

void SpeedTester::Logout()
{
    std::lock_guard<std::mutex> lock(logoutMutex_);
    system_->info("SpeedTester :: Logout");
    if (socket_.IsConnected())
        socket_.Send(Proto::DISCONNECT::Command().Serialize());
    socket_.Disconnect();
    system_->info("SpeedTester :: Logout finisned");
}

void SpeedTester::ReportResult()
{
    // An error is followed by a close: the connection's result goes out once.
    if (reported_.exchange(true))
        return;
    if (result_)
        result_(inputSpeed_.load(), outputSpeed_.load());
    std::this_thread::yield();
}

unsigned int SpeedTester::Measure(size_t bits, std::atomic<unsigned int>& mean)
{
    const double elapsedMs = std::chrono::duration<double, std::milli>(clock_.Now() - start_).count();
    ++counter_;
    // A clock that did not move gives no speed, never an infinite one.
    if (elapsedMs > 0)
    {
        sum_ += static_cast<double>(bits) / elapsedMs;
        ++measured_;
    }
    else
    {
        error_->warn("SpeedTester :: iteration {0} took no measurable time and is left out", counter_);
    }
    const double value = measured_ > 0 ? sum_ / measured_ : 0.0;
    mean = value >= 4294967295.0 ? 4294967295u : static_cast<unsigned int>(value);
    return mean.load();
}

void SpeedTester::OnWebSocket(Transport::WSMethod method, std::string_view text)
{
    switch (method)
    {
    case Transport::WSConnected:
        system_->info("SpeedTester :: Connection to server established");
        Progress(Text("connected"), 0);
        Logon();
        return;
    case Transport::WSText:
        return OnText(text);
    case Transport::WSBinary:
    {
        // Only the answer to the request in flight is measured: none before the logon's
        // answer (left over for an earlier test) and none after the last iteration.
        if (phase_ != 0 || !awaiting_)
            return;
        awaiting_ = false;
        const unsigned int speed = Measure(text.size() * 8, inputSpeed_);
        system_->trace("SpeedTester :: TakeInputSpeed :: iteration {0} result : {1} kbps", counter_, speed);
        Progress(Text("in_speed_testing") + ": " + std::to_string(speed) + " " + Text("kbps"),
                 (100 / kIterations) * counter_);
        if (counter_ < kIterations)
            return RequestInputBlob();
        system_->trace("SpeedTester :: TakeInputSpeed :: result: {0} kbps", speed);
        phase_ = 1;
        counter_ = 0;
        measured_ = 0;
        sum_ = 0;
        outputSpeed_ = 0;
        Progress(Text("out_speed_testing"), 0);
        return SendOutputBlob();
    }
    case Transport::WSClosed:
        system_->info("SpeedTester :: WebSocket closed (message: \"{0}\")", text);
        return ReportResult();
    case Transport::WSError:
        error_->critical("SpeedTester :: WebSocket error (message: \"{0}\")", text);
        return ReportResult();
    }
}

void SpeedTester::OnText(std::string_view text)
{
    using Proto::CommandType;
    switch (Proto::GetCommandType(text))
    {
    case CommandType::Ping:
        socket_.Send(Proto::PING::Command().Serialize());
        return;
    case CommandType::ConnectResponse:
    {
        Proto::CONNECT_RESPONSE::Command response;
        if (!response.Parse(text) || response.result != Proto::CONNECT_RESPONSE::Result::Ok)
            return; // the server closes the link; the close reports
        system_->trace("SpeedTester :: Connected");
        phase_ = 0;
        counter_ = 0;
        measured_ = 0;
        sum_ = 0;
        inputSpeed_ = 0;
        outputSpeed_ = 0;
        return RequestInputBlob();
    }
    case CommandType::DeliveryBlobs:
    {
        if (phase_ != 1 || !awaiting_)
            return;
        Proto::DELIVERY_BLOBS::Command delivery;
        if (!delivery.Parse(text))
            return;
        awaiting_ = false;
        const unsigned int speed = Measure(kBlobSize * 8, outputSpeed_);
        system_->trace("SpeedTester :: TakeOutputSpeed :: iteration {0} result : {1} kbps", counter_, speed);
        Progress(Text("out_speed_testing") + ": " + std::to_string(speed) + " " + Text("kbps"),
                 (100 / kIterations) * counter_);
        if (counter_ < kIterations)
            return SendOutputBlob();
        system_->trace("SpeedTester :: TakeOutputSpeed :: result: {0} kbps", speed);
        // A socket is never closed from inside its own callback.
        std::lock_guard<std::mutex> lock(threadMutex_);
        if (!logoutThread_.joinable())
            logoutThread_ = std::thread([this] { Logout(); });
        return;
    }
    default:
        return;
    }
}

} // namespace NetTester
