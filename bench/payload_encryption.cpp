// Payload encryption of 1209-byte packets: our Crypto::Encryptor (nonce and additional
// data built from the header, key set once per Start, the packet passed on to a null
// sink) beside a bare OpenSSL EVP AES-256-GCM loop doing the same per-packet work with
// the key set once. Figures are packets per second; the summary prints ours as a share of
// the bare loop's throughput.

#include "media/Encryptor.h"

#include "app/Logger.h"
#include "transport/RTPPacket.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t kPayload = 1209;
const char* const kKeyText = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct NullSink : Transport::ISocket
{
    void Send(const Transport::IPacket& p, const Transport::Address*) override { benchmark::DoNotOptimize(&p); }
};

std::vector<uint8_t> Payload()
{
    std::vector<uint8_t> v(kPayload);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

void BM_Ours_Encryptor(benchmark::State& state)
{
    const auto payload = Payload();
    NullSink sink;
    Crypto::Encryptor encryptor;
    encryptor.SetReceiver(&sink);
    if (!encryptor.Start(kKeyText))
    {
        state.SkipWithError("Start failed");
        return;
    }
    Transport::RTPPacket::RTPHeader h;
    h.ssrc_ = 0x12345678;
    h.extension_ = 1;
    h.extension_length_ = 2;
    for (auto _ : state)
    {
        ++h.sequence_number_;
        h.timestamp_ += 40;
        encryptor.Send(Transport::RTPPacket(h, payload.data(), kPayload), nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kPayload);
}

void BM_Bare_EVP(benchmark::State& state)
{
    const auto payload = Payload();
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> out(1 << 20);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nullptr);
    uint8_t iv[12] = {0x12, 0x34, 0x56, 0x78};
    uint8_t aad[12] = {0x90, 0x60};
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (auto _ : state)
    {
        ++seq;
        ts += 40;
        iv[4] = aad[4] = static_cast<uint8_t>(ts >> 24);
        iv[5] = aad[5] = static_cast<uint8_t>(ts >> 16);
        iv[6] = aad[6] = static_cast<uint8_t>(ts >> 8);
        iv[7] = aad[7] = static_cast<uint8_t>(ts);
        iv[8] = aad[2] = static_cast<uint8_t>(seq >> 8);
        iv[9] = aad[3] = static_cast<uint8_t>(seq);
        int len = 0, fin = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(ctx, nullptr, &len, aad, 12);
        EVP_EncryptUpdate(ctx, out.data(), &len, payload.data(), kPayload);
        EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + len + fin);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kPayload);
}

BENCHMARK(BM_Ours_Encryptor)->MinTime(0.3)->Repetitions(8);
BENCHMARK(BM_Bare_EVP)->MinTime(0.3)->Repetitions(8);

// Prints, after the table, our throughput as a share of the bare loop's (fastest and
// median repetition). Repetitions are interleaved so a busy machine weighs on both alike.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                times_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ours = times_["BM_Ours_Encryptor"];
        auto bare = times_["BM_Bare_EVP"];
        if (ours.empty() || bare.empty())
            return;
        std::sort(ours.begin(), ours.end());
        std::sort(bare.begin(), bare.end());
        const double om = ours[ours.size() / 2], bm = bare[bare.size() / 2];
        std::printf("\n1209-byte packets: ours %.0f ns (%.2f Mpkt/s), bare EVP %.0f ns (%.2f Mpkt/s); "
                    "ours / bare throughput: %.3f fastest, %.3f median of %zu\n",
                    ours.front(), 1e3 / ours.front(), bare.front(), 1e3 / bare.front(), bare.front() / ours.front(),
                    bm / om, ours.size());
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
