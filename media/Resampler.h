#pragma once

// Converts 16-bit PCM between sample rates and between mono and stereo. Channel
// conversion is done here (stereo to mono by averaging); rate conversion goes through
// one linear-phase soxr stream per input channel and is skipped at equal rates.
// soxr works in blocks, so at different rates a packet's output length varies around the
// rate ratio while the running total follows it, less the converter's delay.

#include "transport/RTPPacket.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Audio
{

// Threads: one thread at a time; the owner serialises its calls (the echo front end
// uses each instance under the mutex of its side).
class Resampler
{
public:
    // 48000 -> 48000 Hz, mono -> mono, no rate converter.
    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Rates below 1 are taken as 1. Rebuilds the converters and the buffers; the output of
    // an earlier Resample is no longer valid afterwards.
    void SetParams(int in_rate, int out_rate, bool in_stereo, bool out_stereo);

    // Converts the payload of `in` (16-bit little-endian samples, interleaved when stereo).
    // `out` gets `in`'s header and borrows the converted samples, valid until the next
    // Resample or SetParams. An empty input gives a null payload of length 0 and leaves
    // `out`'s header alone. At different rates the converter has a delay of its own, so
    // the output trails the input by a few milliseconds.
    void Resample(const Transport::RTPPacket& in, Transport::RTPPacket& out);

private:
    struct Kit; // one soxr stream
    struct KitDeleter
    {
        void operator()(Kit* kit) const;
    };
    using KitPtr = std::unique_ptr<Kit, KitDeleter>;

    // soxr takes any input length per call, so the block only bounds our chunks.
    static KitPtr MakeKit(int in_rate, int out_rate);
    // Runs `n` samples of `input` through the kit and leaves the result in `output`;
    // returns the number of values produced.
    static size_t RunKit(Kit& kit, const double* input, size_t n, std::vector<double>& output);
    // 32767 above +1, -32767 below -1, else x x 32767 to the nearest integer, ties to even.
    static int16_t ToSample(double x);

    int in_rate_ = 48000;
    int out_rate_ = 48000;
    bool in_stereo_ = false;
    bool out_stereo_ = false;
    int block_ = 4096;
    KitPtr left_kit_;
    KitPtr right_kit_;
    std::vector<double> left_in_;
    std::vector<double> right_in_;
    std::vector<double> left_out_;
    std::vector<double> right_out_;
    std::vector<int16_t> output_;
};

} // namespace Audio
