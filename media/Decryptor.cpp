/*
 * Decrypts RTP payloads with AES-256-GCM and forwards the result to the next receiver. Start
 * expands the key into a cipher context that Send reuses for each packet it decrypts, so both work
 * under one mutex. Send reads the atomic state twice: before the lock to choose between passing
 * on, dropping and decrypting, and again under it, because Start or Stop may have run in between.
 */
#include "media/Decryptor.h"

#include "transport/RTPPacket.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>

namespace Crypto
{

Decryptor::Decryptor()
    // Not zero-filled: only the bytes a packet's decryption wrote are passed on, and the pages
    // of a buffer sized for the largest packet stay out of memory until a session uses them.
    : error_(spdlog::get("Error")), ctx_(EVP_CIPHER_CTX_new()), plain_(new (std::nothrow) uint8_t[BufferSize])
{
}

Decryptor::~Decryptor()
{
    // Stop takes the mutex, so a packet still being decrypted finishes before the context is
    // freed.
    Stop();
    EVP_CIPHER_CTX_free(ctx_);
}

bool Decryptor::Start(std::string_view key_text)
{
    std::lock_guard lock(mutex_);
    // Set before the key is looked at, so each early return below leaves the stage refusing
    // packets instead of running on with the previous key.
    state_.store(State::Refused);
    if (ctx_)
        EVP_CIPHER_CTX_reset(ctx_);
    Key key{};
    if (!ParseKey(key_text, key))
    {
        error_->critical("Decryptor::Start hex_to_bytes error");
        return false;
    }
    if (!ctx_ || !plain_)
    {
        error_->critical("Decryptor::Start no memory for the cipher");
        OPENSSL_cleanse(key.data(), key.size());
        return false;
    }
    // The key is expanded once here; each packet then sets only its nonce.
    const bool ok = EVP_DecryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx_, nullptr, nullptr, key.data(), nullptr) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
    {
        ReportCipherErrors(true);
        EVP_CIPHER_CTX_reset(ctx_);
        return false;
    }
    state_.store(State::Started);
    return true;
}

void Decryptor::Stop()
{
    state_.store(State::Stopped);
    std::lock_guard lock(mutex_);
    if (ctx_)
        EVP_CIPHER_CTX_reset(ctx_); // wipes the key schedule
}

void Decryptor::ReportCipherErrors(bool report)
{
    char text[256];
    // Runs even when nothing is to be printed: OpenSSL keeps errors in a per-thread queue, and
    // leftovers would show up under a later, unrelated failure.
    while (unsigned long e = ERR_get_error())
    {
        if (!report)
            continue;
        ERR_error_string_n(e, text, sizeof text);
        std::fprintf(stderr, "Decryptor error: %s\n", text);
        std::fflush(stderr);
    }
}

void Decryptor::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    if (!receiver_)
    {
        drops_.Count();
        return;
    }
    const State state = state_.load();
    if (state == State::Stopped)
    {
        receiver_->Send(packet, nullptr);
        return;
    }
    uint64_t count = 0;
    if (state == State::Refused || packet.GetType() != Transport::RTP)
    {
        if (drops_.Count(&count) && state != State::Refused)
            std::fprintf(stderr, "Decryptor: not an RTP packet (%llu dropped)\n", static_cast<unsigned long long>(count));
        return;
    }
    const auto& in = static_cast<const Transport::RTPPacket&>(packet);
    const uint32_t length = in.payload_length_;
    // Must precede the subtraction: 10 bytes minus a 16-byte tag would wrap to 4294967290. Exactly
    // 16 bytes is accepted as an empty plaintext.
    if (length < TagSize || !in.payload_)
    {
        if (drops_.Count(&count))
            std::fprintf(stderr, "Decryptor: payload too small (%u) (%llu dropped)\n", length,
                         static_cast<unsigned long long>(count));
        return;
    }
    const uint32_t cipher_length = length - TagSize;
    if (cipher_length > BufferSize)
    {
        if (drops_.Count(&count))
            std::fprintf(stderr, "Decryptor: plaintext buffer too small for %u (%llu dropped)\n", cipher_length,
                         static_cast<unsigned long long>(count));
        return;
    }

    uint8_t nonce[NonceSize];
    uint8_t aad[AadSize];
    uint8_t tag[TagSize];
    BuildNonce(in.header_, nonce);
    BuildAad(in.header_, aad);
    std::copy(in.payload_ + cipher_length, in.payload_ + length, tag);

    std::lock_guard lock(mutex_);
    // A packet that waited here while the stage was stopped or refused a key is discarded without
    // being counted.
    if (state_.load() != State::Started)
        return;
    uint8_t* plain = plain_.get();
    int len = 0;
    const bool ok = EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) == 1 &&
                    EVP_DecryptUpdate(ctx_, nullptr, &len, aad, AadSize) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, TagSize, tag) == 1 &&
                    (cipher_length == 0 ||
                     EVP_DecryptUpdate(ctx_, plain, &len, in.payload_, static_cast<int>(cipher_length)) == 1);
    if (!ok)
    {
        ReportCipherErrors(drops_.Count());
        return;
    }
    int final_len = 0;
    // Final checks the tag, so nothing in plain may leave before it succeeds. With no ciphertext,
    // len still holds the byte count of the associated data, which is why 0 replaces it here and
    // below.
    if (EVP_DecryptFinal_ex(ctx_, plain + (cipher_length == 0 ? 0 : len), &final_len) != 1)
    {
        if (drops_.Count(&count))
            std::fprintf(stderr, "Decryptor: GCM tag verify failed (%llu dropped)\n",
                         static_cast<unsigned long long>(count));
        ERR_clear_error();
        return;
    }
    const uint32_t plain_length = cipher_length == 0 ? 0 : static_cast<uint32_t>(len + final_len);
    Transport::RTPPacket decrypted(in.header_, plain, plain_length);
    // The mutex stays held during this call because the payload is this stage's buffer; a receiver
    // that called Start or Stop on this object from here would deadlock.
    receiver_->Send(decrypted, nullptr);
}

} // namespace Crypto
