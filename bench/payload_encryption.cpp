// Payload encryption of 1209-byte packets: our Crypto::Encryptor (nonce and additional
// data built from the header, key set once per Start, the packet passed on to a null
// sink) beside a bare OpenSSL EVP AES-256-GCM loop doing the same per-packet work with
// the key set once. Each runs alone once for the table (items per second), then both run
// in turns; the summary gives the paired times per packet and ours as a multiple of the
// bare loop (its inverse is our share of the bare loop's throughput).

#include "media/Encryptor.h"

#include "bench/PairedRun.h"
#include "bench/TurnsReporter.h"

#include "transport/RTPPacket.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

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

// Our stage: the packet's header gives the nonce and additional data; the encrypted copy
// goes to a null sink.
struct Ours
{
    std::vector<uint8_t> payload = Payload();
    NullSink sink;
    Crypto::Encryptor encryptor;
    Transport::RTPPacket::RTPHeader h;
    bool ok = false;
    Ours()
    {
        encryptor.SetReceiver(&sink);
        ok = encryptor.Start(kKeyText);
        h.ssrc_ = 0x12345678;
        h.extension_ = 1;
        h.extension_length_ = 2;
    }
    void Step()
    {
        ++h.sequence_number_;
        h.timestamp_ += 40;
        encryptor.Send(Transport::RTPPacket(h, payload.data(), kPayload), nullptr);
    }
};

// The bare loop: the same EVP calls per packet, key set once, nonce and AAD patched in place.
struct Bare
{
    std::vector<uint8_t> payload = Payload();
    std::vector<uint8_t> out = std::vector<uint8_t>(1 << 20);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[12] = {0x12, 0x34, 0x56, 0x78};
    uint8_t aad[12] = {0x90, 0x60};
    uint16_t seq = 0;
    uint32_t ts = 0;
    Bare()
    {
        uint8_t key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<uint8_t>(i);
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nullptr);
    }
    ~Bare() { EVP_CIPHER_CTX_free(ctx); }
    void Step()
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
};

template <typename Path>
void RunAlone(benchmark::State& state)
{
    Path path;
    for (auto _ : state)
        path.Step();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kPayload);
}

void BM_Ours_Encryptor(benchmark::State& state)
{
    RunAlone<Ours>(state);
}
void BM_Bare_EVP(benchmark::State& state)
{
    RunAlone<Bare>(state);
}

// Both in turns, 64 packets a turn, each turn timed on the steady clock.
void BM_Paired(benchmark::State& state)
{
    constexpr int kBatch = 64;
    Ours ours;
    Bare bare;
    if (!ours.ok)
    {
        state.SkipWithError("Start failed");
        return;
    }
    tqbench::RunInTurns(
        state, tqbench::SteadySeconds,
        [&](size_t) {
            for (int i = 0; i < kBatch; ++i)
                ours.Step();
        },
        [&](size_t) {
            for (int i = 0; i < kBatch; ++i)
                bare.Step();
        },
        kBatch);
}

BENCHMARK(BM_Ours_Encryptor)->MinTime(0.5);
BENCHMARK(BM_Bare_EVP)->MinTime(0.5);
BENCHMARK(BM_Paired)->MinTime(0.3)->Repetitions(10);

} // namespace

int main(int argc, char** argv)
{
    tqbench::TurnsReporter reporter("Encryptor vs bare EVP AES-256-GCM (throughput share = 1 / ratio)",
                                    "per 1209-byte packet");
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
