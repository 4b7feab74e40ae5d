/*
 * Converts between raw bytes and one-line Base64 text through an OpenSSL chain, a Base64 filter on
 * top of a memory buffer. Encoding writes bytes into the filter and copies the text from the
 * buffer; decoding first cuts the input to its well-formed start, then reads bytes out of the
 * filter. An OpenSSL failure while encoding gives the same empty string as empty input.
 */
#include "app/Base64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace Common
{

namespace
{

struct BioFree
{
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

bool IsBase64Letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Length of the longest run of whole, well-formed four-letter groups at the start of the
// text; padding ("xx==" or "xxx=") may only end it. OpenSSL's filter decodes some broken
// groups into invented bytes ("====" gives one NUL), so it is only given this run.
size_t WellFormedPrefix(std::string_view text)
{
    size_t length = 0;
    while (length + 4 <= text.size())
    {
        const std::string_view group = text.substr(length, 4);
        if (!IsBase64Letter(group[0]) || !IsBase64Letter(group[1]))
            break;
        if (IsBase64Letter(group[2]) && IsBase64Letter(group[3]))
        {
            length += 4;
            continue;
        }
        // Padding ends the run whether or not more text follows. For "QUJDRA==" the group "QUJD"
        // brings the length to 4 and "RA==" to 8; for "QUJDR" the lone last letter is left out and
        // the length stays 4.
        const bool padded = (group[2] == '=' && group[3] == '=') || (IsBase64Letter(group[2]) && group[3] == '=');
        if (padded)
            length += 4;
        break;
    }
    return length;
}

} // namespace

std::string toBase64(std::string_view bytes)
{
    if (bytes.empty())
        return {};

    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (b64 == nullptr || mem == nullptr)
    {
        // BIO_free accepts null, so whichever of the two was created is released.
        BIO_free(b64);
        BIO_free(mem);
        return {};
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    // From here the chain owns both BIOs. `mem` stays usable only while the chain lives, so the
    // text is copied out before returning.
    BioPtr chain(BIO_push(b64, mem));

    size_t offset = 0;
    while (offset < bytes.size())
    {
        // BIO_write takes its length as an int, so longer input goes in by pieces.
        const size_t chunk = std::min<size_t>(bytes.size() - offset, INT_MAX);
        const int written = BIO_write(chain.get(), bytes.data() + offset, static_cast<int>(chunk));
        if (written <= 0)
            return {};
        offset += static_cast<size_t>(written);
    }
    // The filter holds back an incomplete group of three bytes until it is flushed. Without this,
    // the single byte "M" would not come out as "TQ==".
    if (BIO_flush(chain.get()) != 1)
        return {};

    BUF_MEM* buffer = nullptr;
    BIO_get_mem_ptr(mem, &buffer);
    if (buffer == nullptr)
        return {};
    return std::string(buffer->data, buffer->length);
}

std::string fromBase64(std::string_view text)
{
    text = text.substr(0, WellFormedPrefix(text));
    // The memory BIO below takes an int length, hence the upper limit.
    if (text.empty() || text.size() > INT_MAX)
        return {};

    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (b64 == nullptr || mem == nullptr)
    {
        BIO_free(b64);
        BIO_free(mem);
        return {};
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BioPtr chain(BIO_push(b64, mem));

    // The decoded form is never longer than the text.
    std::string out(text.size(), '\0');
    size_t total = 0;
    while (total < out.size())
    {
        const int read = BIO_read(chain.get(), out.data() + total, static_cast<int>(out.size() - total));
        // End of data and a decoding error both stop here, and the bytes read so far are kept.
        // "TQ==" reserves 4 bytes, reads 1 and is cut to 1.
        if (read <= 0)
            break;
        total += static_cast<size_t>(read);
    }
    out.resize(total);
    return out;
}

} // namespace Common
