#pragma once

// Measures the download and upload speed between the client and the server over a
// WebSocket of its own, logged on with the session's access token (channel type 2).
//
//   DoTheTest --> worker: Connect (same scheme as the session) --> connect_request
//   connect_response 1 --> 5 x [load_blobs --> binary blob]        download, kbit/s
//                      --> 5 x [binary blob --> delivery_blobs]     upload, kbit/s
//                      --> final logout (own thread) --> closed --> result, once
//
// Elapsed times come from a monotonic clock; a measurement whose elapsed time is not
// positive yields no speed and is left out of the mean. Each connection reports its
// result once, however many error and close events end it.
//
// Threads: SetParams, DoTheTest, Stop and the destructor on the UI thread; Connect on
// the worker; OnWebSocket (every measurement, most reports) on the socket's I/O thread;
// the final logout on a short-lived thread of its own, joined by DoTheTest, Stop and the
// destructor. The measurement state is reset by Connect before the link's I/O thread
// starts and then written only on that thread; the speeds are atomic so the UI thread may
// read them.

#include "controller/Clock.h"
#include "transport/ProxyConfig.h"
#include "transport/WebSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace lyr
{
class i_locale;
}
namespace spdlog
{
class logger;
}

namespace NetTester
{

class SpeedTester
{
public:
    using ResultCallback = std::function<void(unsigned int input, unsigned int output)>;
    using ProgressCallback = std::function<void(std::string_view text, int percent)>;

    static constexpr int kIterations = 5;
    static constexpr size_t kBlobSize = 102400;
    static constexpr std::string_view kTestGuid = "00000000-0000-0000-0000-000000000001";

    SpeedTester(std::shared_ptr<lyr::i_locale> locale, ResultCallback result, ProgressCallback progress,
                Controller::Clock& clock = Controller::SteadyClock(), Transport::WebSocketTimeouts timeouts = {});
    ~SpeedTester();
    SpeedTester(const SpeedTester&) = delete;
    SpeedTester& operator=(const SpeedTester&) = delete;

    // `secure`: the signalling session is TLS, so the test link is too and the access
    // token never crosses a plain link.
    void SetParams(std::string_view server, std::string_view access_token, const Transport::ProxyConfig& proxy,
                   bool secure);
    void DoTheTest();
    void Stop();

    unsigned int GetInputSpeed() const { return inputSpeed_.load(); }
    unsigned int GetOutputSpeed() const { return outputSpeed_.load(); }

    // The upload blob: 02 00 00 01, the test GUID's 16 bytes, letters and digits, a 0 byte.
    static std::string MakeBlob(std::mt19937& random);

private:
    void Connect();
    void Logon();
    void RequestInputBlob();
    void SendOutputBlob();
    void Logout();
    void OnWebSocket(Transport::WSMethod method, std::string_view text);
    void OnText(std::string_view text);
    // One measurement of `bits` since the start time; returns the new mean.
    unsigned int Measure(size_t bits, std::atomic<unsigned int>& mean);
    void ReportResult();
    void Progress(std::string_view text, int percent);
    std::string Text(std::string_view key) const;
    // Joins the final-logout thread, if one was started.
    void JoinLogout();

    std::shared_ptr<lyr::i_locale> locale_;
    ResultCallback result_;
    ProgressCallback progress_;
    Controller::Clock& clock_;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;

    std::mutex paramsMutex_;
    std::string server_;            // guarded by paramsMutex_
    std::string accessToken_;       // guarded by paramsMutex_
    Transport::ProxyConfig proxy_;  // guarded by paramsMutex_
    bool secure_ = false;           // guarded by paramsMutex_

    std::mutex logoutMutex_; // one Logout at a time

    // Measurement state: reset by Connect before the link's I/O thread starts, then
    // written on that thread only.
    int phase_ = 0; // 0 download, 1 upload
    int counter_ = 0;
    int measured_ = 0; // iterations that gave a speed
    double sum_ = 0;
    Controller::Clock::time_point start_{};
    bool awaiting_ = false; // a download request or an upload is waiting for its answer
    std::mt19937 random_{std::random_device{}()};

    std::atomic<unsigned int> inputSpeed_{0};
    std::atomic<unsigned int> outputSpeed_{0};
    // Set when the current connection has reported; a new connection clears it.
    std::atomic<bool> reported_{true};

    std::thread worker_;       // UI thread only
    std::mutex threadMutex_;
    std::thread logoutThread_; // guarded by threadMutex_

    // Last: its I/O thread ends before anything its callback uses goes away.
    Transport::WebSocket socket_;
};

} // namespace NetTester
