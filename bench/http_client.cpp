// HTTPS download of a 50 MiB body from the loopback test server through HTTPClient (the
// self-update's path: connect, TLS, RequestWithProgress), directly and through tinyproxy,
// beside curl fetching the same URL the same way in the same run. Each iteration is one
// whole download including connect and handshake; the figure is bytes per second of
// wall time, and the summary prints ours as a share of curl's.

#include "transport/HTTPClient.h"

#include "app/Logger.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/TestCA.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Times two downloaders against one shared fixture, which the first call to Shared() builds.
// Download runs the client inside this process, while Curl starts a child process for each
// iteration; both publish a byte rate and a client_cpu_ms counter. Reporter picks those figures
// out of the median rows by function name, and Summary pairs them after the runs have finished.
// The proxied rows need tinyproxy and are skipped without it.
extern char** environ;

namespace
{

constexpr std::size_t kBodySize = 50u * 1024 * 1024;
const char* kUser = "bench";
const char* kPassword = "b3nch";

struct Setup
{
    std::unique_ptr<tqtest::HttpTestServer> server;
    // Stays null when tinyproxy is not available, so callers test it before use.
    std::unique_ptr<tqtest::ProxyProcess> tinyproxy;
    std::string url; // https://localhost:<port>/update/x64/TessellinkClient
};

Setup& Shared()
{
    static Setup setup = [] {
        Setup s;
        tqtest::TestCA::Instance().TrustInProcess();
        // One constant string is built once and handed out for every request, so making 50 MiB is
        // not part of a download. The handler ignores the request and gives the same body for any
        // path.
        auto body = std::make_shared<const std::string>(kBodySize, 'u');
        s.server = std::make_unique<tqtest::HttpTestServer>(
            [body](const tqtest::HttpTestRequest&) {
                tqtest::HttpTestResponse r;
                r.sharedBody = body;
                return r;
            },
            tqtest::HttpTestServer::Options{true, {}});
        s.url = s.server->Url();
        if (tqtest::ProxyProcess::Available(tqtest::ProxyProcess::Kind::Tinyproxy))
            s.tinyproxy = std::make_unique<tqtest::ProxyProcess>(tqtest::ProxyProcess::Kind::Tinyproxy, kUser, kPassword);
        return s;
    }();
    return setup;
}

// Dereferences the proxy pointer, so the caller must have checked it for null first.
Transport::ProxyConfig Tinyproxy()
{
    Transport::ProxyConfig c;
    c.type = 1;
    c.address = "127.0.0.1";
    c.port = Shared().tinyproxy->port();
    c.user = kUser;
    c.password = kPassword;
    c.enabled = true;
    return c;
}

// Counts only the calling thread's processor time; work on other threads of this process is left
// out.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void Download(benchmark::State& state, const Transport::ProxyConfig& proxy)
{
    const double cpuStart = ThreadCpuSeconds();
    for (auto _ : state)
    {
        // Built inside the loop, so no connection carries over from one download to the next.
        Transport::HTTPClient client(proxy);
        client.Connect(Shared().url);
        int lastPercent = 0;
        const std::string body = client.RequestWithProgress("/update/x64/TessellinkClient", "GET", "",
                                                            [&](uint64_t, uint64_t, int percent) { lastPercent = percent; });
        // lastPercent restarts at 0 for each download, so a full body without a final progress
        // report of 100 fails too.
        if (body.size() != kBodySize || lastPercent != 100)
        {
            state.SkipWithError("download incomplete");
            return;
        }
        benchmark::DoNotOptimize(body.data());
    }
    const double cpuSeconds = ThreadCpuSeconds() - cpuStart;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
    // Mean per download: 0.6 s of CPU over 4 iterations gives 150 ms.
    state.counters["client_cpu_ms"] = benchmark::Counter(cpuSeconds * 1000.0 / double(state.iterations()));
}

void Curl(benchmark::State& state, bool viaProxy)
{
    // The child process does not share this process's trust setup, so it gets the root file by
    // argument. With -f an HTTP error becomes a nonzero exit status, which the loop checks.
    std::vector<std::string> args = {"curl", "-s", "-f", "-o", "/dev/null", "--cacert",
                                     tqtest::TestCA::Instance().RootFile()};
    if (viaProxy)
        args.insert(args.end(), {"-x", "http://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                                           std::to_string(Shared().tinyproxy->port())});
    args.push_back(Shared().url + "/update/x64/TessellinkClient");
    std::vector<char*> argv;
    // The reference matters: argv points into the strings held by args, so args must not change
    // from here on.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    double cpuSeconds = 0;
    for (auto _ : state)
    {
        pid_t pid;
        int status = 0;
        rusage usage{};
        // The order matters: pid is set only if the spawn succeeded, and the exit code means
        // something only after a normal exit. wait4 also returns the resource usage of this one
        // child.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("curl failed");
            return;
        }
        cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
    // The download's own processor time, comparable with the CPU column of our rows.
    state.counters["client_cpu_ms"] = benchmark::Counter(cpuSeconds * 1000.0 / double(state.iterations()));
}

void BM_HTTPClient_Direct(benchmark::State& state)
{
    Download(state, {});
}
void BM_Curl_Direct(benchmark::State& state)
{
    Curl(state, false);
}
void BM_HTTPClient_Tinyproxy(benchmark::State& state)
{
    // A skipped row records no rate, so Summary leaves out the tinyproxy line.
    if (!Shared().tinyproxy)
        return state.SkipWithError("tinyproxy not installed");
    Download(state, Tinyproxy());
}
void BM_Curl_Tinyproxy(benchmark::State& state)
{
    if (!Shared().tinyproxy)
        return state.SkipWithError("tinyproxy not installed");
    Curl(state, true);
}

// Real time is needed for the rate, as this thread mostly sleeps while curl runs. The repetitions
// produce the median row that Reporter looks for.
BENCHMARK(BM_HTTPClient_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5);
BENCHMARK(BM_Curl_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5);
BENCHMARK(BM_HTTPClient_Tinyproxy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5);
BENCHMARK(BM_Curl_Tinyproxy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5);

// Keeps each run's throughput for the summary line.
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The machine may be shared: the median of the repetitions is the figure.
        for (const auto& run : runs)
        {
            // SetBytesProcessed is what fills this counter. Single repetitions have an empty
            // aggregate name and are passed over here, but still reach the console table below.
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end() || run.error_occurred || run.aggregate_name != "median")
                continue;
            // function_name carries no suffixes for options such as repetitions, so Summary can
            // look rows up by their plain names.
            rate_[run.run_name.function_name] = it->second;
            const auto cpu = run.counters.find("client_cpu_ms");
            if (cpu != run.counters.end())
                cpu_[run.run_name.function_name] = cpu->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Summary() const
    {
        auto ratio = [&](const char* road, const std::string& ours, const std::string& reference) {
            const double a = rate_.count(ours) ? rate_.at(ours) : 0;
            const double b = rate_.count(reference) ? rate_.at(reference) : 0;
            // A missing row reads as 0, which drops the line and also avoids dividing by zero.
            if (a <= 0 || b <= 0)
                return;
            // For example, 838860800 bytes per second prints as 800.0 MiB/s; beside 1000.0 for
            // curl the ratio is 0.80.
            std::printf("%-10s HTTPClient %7.1f MiB/s (%5.1f ms CPU)   curl %7.1f MiB/s (%5.1f ms CPU)   "
                        "ratio %.2f (target >= 0.80)\n",
                        road, a / 1048576.0, cpu_.count(ours) ? cpu_.at(ours) : 0.0, b / 1048576.0,
                        cpu_.count(reference) ? cpu_.at(reference) : 0.0, a / b);
        };
        ratio("direct", "BM_HTTPClient_Direct", "BM_Curl_Direct");
        ratio("tinyproxy", "BM_HTTPClient_Tinyproxy", "BM_Curl_Tinyproxy");
    }

private:
    std::map<std::string, double> rate_;
    std::map<std::string, double> cpu_;
};

} // namespace

int main(int argc, char** argv)
{
    // Runs of ours and of curl alternate, so load from elsewhere on the machine falls on both.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, so a flag given by the user is parsed later and wins.
    // The string and args must outlive the parsing, which reads through these pointers.
    args.insert(args.begin() + 1, interleave.data());
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    Common::CreateLogger("", 6); // the client fetches its loggers by name; keep them quiet
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    // The proxy goes before the server it forwards to, and both end here instead of during static
    // destruction.
    Shared().tinyproxy.reset();
    Shared().server.reset();
    return 0;
}
