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

} // namespace

std::string toBase64(std::string_view bytes)
{
    if (bytes.empty())
        return {};

    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (b64 == nullptr || mem == nullptr)
    {
        BIO_free(b64);
        BIO_free(mem);
        return {};
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BioPtr chain(BIO_push(b64, mem));

    size_t offset = 0;
    while (offset < bytes.size())
    {
        const size_t chunk = std::min<size_t>(bytes.size() - offset, INT_MAX);
        const int written = BIO_write(chain.get(), bytes.data() + offset, static_cast<int>(chunk));
        if (written <= 0)
            return {};
        offset += static_cast<size_t>(written);
    }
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
        if (read <= 0)
            break;
        total += static_cast<size_t>(read);
    }
    out.resize(total);
    return out;
}

} // namespace Common
