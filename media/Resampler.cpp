#include "media/Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>

static_assert(std::endian::native == std::endian::little, "PCM payloads are little-endian host samples");

namespace Audio
{

namespace
{

constexpr int kMinBlock = 4096;
// Input scale and output scale differ on purpose: -32768 maps to -1.0, and the way back
// is symmetric, so full scale comes out as +-32767.
constexpr double kInScale = 1.0 / 32768.0;
constexpr double kOutScale = 32767.0;

inline int16_t ReadSample(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

} // namespace

struct Resampler::Kit
{
    soxr_t soxr = nullptr;
    double ratio = 1.0;
};

void Resampler::KitDeleter::operator()(Kit* kit) const
{
    if (kit->soxr)
        soxr_delete(kit->soxr);
    delete kit;
}

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

Resampler::KitPtr Resampler::MakeKit(int in_rate, int out_rate)
{
    // Very high quality, linear phase. soxr filters in DFT blocks and releases output a
    // block at a time; small blocks keep that close to one packet's worth per call.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_large_dft_size = 10;
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(in_rate, out_rate, 1, &error, &io, &quality, &runtime);
    if (error || !soxr)
    {
        if (soxr)
            soxr_delete(soxr);
        return nullptr;
    }
    KitPtr kit(new Kit);
    kit->soxr = soxr;
    kit->ratio = static_cast<double>(out_rate) / in_rate;
    return kit;
}

size_t Resampler::RunKit(Kit& kit, const double* input, size_t n, std::vector<double>& output)
{
    const size_t want = static_cast<size_t>(std::ceil(n * kit.ratio)) + 64;
    if (output.size() < want)
        output.resize(want);
    size_t produced = 0;
    size_t consumed = 0;
    for (;;)
    {
        size_t idone = 0;
        size_t odone = 0;
        const size_t room = output.size() - produced;
        if (soxr_process(kit.soxr, input + consumed, n - consumed, &idone, output.data() + produced, room,
                         &odone))
            break;
        consumed += idone;
        produced += odone;
        if (odone == room)
        {
            // The converter may hold more than fits: make room and ask again.
            output.resize(output.size() * 2);
            continue;
        }
        if (consumed >= n || (idone == 0 && odone == 0))
            break;
    }
    return produced;
}

void Resampler::SetParams(int in_rate, int out_rate, bool in_stereo, bool out_stereo)
{
    in_stereo_ = in_stereo;
    out_stereo_ = out_stereo;
    in_rate_ = std::max(in_rate, 1);
    out_rate_ = std::max(out_rate, 1);
    // 50 ms of input, at least kMinBlock frames, per converter call.
    block_ = std::max(kMinBlock, static_cast<int>(std::ceil(0.05 * in_rate_)));

    left_kit_.reset();
    right_kit_.reset();
    if (in_rate_ != out_rate_)
    {
        left_kit_ = MakeKit(in_rate_, out_rate_);
        if (in_stereo_)
            right_kit_ = MakeKit(in_rate_, out_rate_);
    }

    output_.clear();
    left_in_.assign(block_, 0.0);
    if (in_stereo_)
        right_in_.assign(block_, 0.0);
    else
        right_in_.clear();
}

int16_t Resampler::ToSample(double x)
{
    if (x > 1.0)
        return 32767;
    if (x < -1.0)
        return -32767;
    // Nearest integer, ties to even: adding and taking away 1.5 x 2^52 leaves no bits
    // below the unit, and the default rounding mode rounds ties to even. Exact for the
    // range at hand and, unlike lrint, inlined and vectorised.
    constexpr double kRound = 6755399441055744.0;
    const double scaled = x * kOutScale;
    return static_cast<int16_t>((scaled + kRound) - kRound);
}

void Resampler::Resample(const Transport::RTPPacket& in, Transport::RTPPacket& out)
{
    output_.clear();
    if (!in.payload_ || in.payload_length_ == 0)
    {
        out.payload_ = nullptr;
        out.payload_length_ = 0;
        return;
    }

    const bool resample = in_rate_ != out_rate_;
    const uint32_t frame_bytes = in_stereo_ ? 4 : 2;
    const size_t frames = in.payload_length_ / frame_bytes;
    {
        // Reserve for the whole packet so the output grows at most once per call size.
        const double ratio = static_cast<double>(out_rate_) / in_rate_;
        const size_t expected = static_cast<size_t>(std::ceil(frames * ratio)) + 64;
        output_.reserve(expected * (out_stereo_ ? 2 : 1));
    }

    const uint8_t* src = in.payload_;
    for (size_t done = 0; done < frames;)
    {
        const size_t n = std::min(frames - done, static_cast<size_t>(block_));
        if (left_in_.size() < n)
            left_in_.resize(n);
        if (in_stereo_ && right_in_.size() < n)
            right_in_.resize(n);

        if (in_stereo_)
            for (size_t i = 0; i < n; ++i, src += 4)
            {
                left_in_[i] = ReadSample(src) * kInScale;
                right_in_[i] = ReadSample(src + 2) * kInScale;
            }
        else
            for (size_t i = 0; i < n; ++i, src += 2)
                left_in_[i] = ReadSample(src) * kInScale;

        const double* left = left_in_.data();
        const double* right = right_in_.data();
        size_t count = n;
        if (resample)
        {
            if (!left_kit_ || (in_stereo_ && !right_kit_))
                count = 0; // the converter could not be built: nothing comes out
            else
            {
                count = RunKit(*left_kit_, left_in_.data(), n, left_out_);
                left = left_out_.data();
                if (in_stereo_)
                {
                    count = std::min(count, RunKit(*right_kit_, right_in_.data(), n, right_out_));
                    right = right_out_.data();
                }
            }
        }

        const size_t channels = out_stereo_ ? 2 : 1;
        const size_t base = output_.size();
        output_.resize(base + count * channels);
        int16_t* dst = output_.data() + base;
        if (in_stereo_ && out_stereo_)
            for (size_t i = 0; i < count; ++i)
            {
                dst[2 * i] = ToSample(left[i]);
                dst[2 * i + 1] = ToSample(right[i]);
            }
        else if (in_stereo_)
            for (size_t i = 0; i < count; ++i)
                dst[i] = ToSample((left[i] + right[i]) * 0.5);
        else if (out_stereo_)
            for (size_t i = 0; i < count; ++i)
                dst[2 * i] = dst[2 * i + 1] = ToSample(left[i]);
        else
            for (size_t i = 0; i < count; ++i)
                dst[i] = ToSample(left[i]);
        done += n;
    }

    out.header_ = in.header_;
    out.payload_ = reinterpret_cast<const uint8_t*>(output_.data());
    out.payload_length_ = static_cast<uint32_t>(output_.size() * sizeof(int16_t));
}

} // namespace Audio
