/*
 * Encrypts RTP payloads with AES-256-GCM and sends each one on with its tag appended and its
 * header unchanged. Start prepares the cipher context with the key, Send supplies a nonce built
 * from the packet's header, and Stop wipes the key. They share the context under the mutex, while
 * the atomic state lets Send pass on or drop packets without waiting for it.
 */
#include "media/Encryptor.h"

#include "transport/RTPPacket.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>

namespace Crypto
{

Encryptor::Encryptor()
    : system_(spdlog::get("System")), error_(spdlog::get("Error")), ctx_(EVP_CIPHER_CTX_new()),
      // Not zero-filled: only the bytes a packet's encryption wrote are sent, and the pages of
      // a buffer sized for the largest packet stay out of memory until a session uses them.
      out_(new (std::nothrow) uint8_t[BufferSize])
{
}

Encryptor::~Encryptor()
{
    Stop();
    EVP_CIPHER_CTX_free(ctx_);
}

bool Encryptor::Start(std::string_view key_text)
{
    std::lock_guard lock(mutex_);
    state_.store(State::Refused);
    Key key{};
    const bool parsed = ParseKey(key_text, key);
    if (!parsed)
    {
        // A zero or partial key would put media on the wire that anyone can read.
        error_->critical("Encryptor::Start hex_to_bytes error");
        // Wipes the key of an earlier successful Start, which would otherwise stay in the context
        // while the stage refuses packets.
        if (ctx_)
            EVP_CIPHER_CTX_reset(ctx_);
        return false;
    }
    if (!ctx_ || !out_)
    {
        error_->critical("Encryptor::Start no memory for the cipher");
        OPENSSL_cleanse(key.data(), key.size());
        return false;
    }
    // The key is expanded once here; each packet then sets only its nonce.
    const bool ok = EVP_CIPHER_CTX_reset(ctx_) == 1 &&
                    EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx_, nullptr, nullptr, key.data(), nullptr) == 1;
    // A plain memset of a local that is not read again may be optimized away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
    {
        LogCipherErrors();
        if (ctx_)
            EVP_CIPHER_CTX_reset(ctx_);
        return false;
    }
    state_.store(State::Started);
    return true;
}

void Encryptor::Stop()
{
    // From here on new packets go out in the clear; the lock then waits for a packet being
    // encrypted before its key is wiped.
    state_.store(State::Stopped);
    std::lock_guard lock(mutex_);
    if (ctx_)
        EVP_CIPHER_CTX_reset(ctx_); // wipes the key schedule
}

void Encryptor::LogCipherErrors()
{
    uint64_t count = 0;
    const bool log = drops_.Count(&count);
    char text[256];
    while (unsigned long e = ERR_get_error())
    {
        if (!log)
            continue;
        ERR_error_string_n(e, text, sizeof text);
        error_->critical("Encryptor error: {}", text);
    }
}

void Encryptor::Send(const Transport::IPacket& packet, const Transport::Address*)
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
    if (state == State::Refused)
    {
        drops_.Count();
        return;
    }
    if (packet.GetType() != Transport::RTP)
    {
        uint64_t count = 0;
        if (drops_.Count(&count))
            error_->error("Encryptor :: Send, not an RTP packet, dropped ({} so far)", count);
        return;
    }
    const auto& in = static_cast<const Transport::RTPPacket&>(packet);
    const uint32_t length = in.payload_length_;
    // Leaves room for the tag behind the ciphertext. Subtracting from the buffer size, not adding
    // to length, keeps a huge length from wrapping past the test.
    if (length > BufferSize - TagSize || (length != 0 && !in.payload_))
    {
        uint64_t count = 0;
        if (drops_.Count(&count))
            error_->critical("Encryptor: payload too large for buffer: {} ({} dropped)", length, count);
        return;
    }

    uint8_t nonce[NonceSize];
    uint8_t aad[AadSize];
    BuildNonce(in.header_, nonce);
    BuildAad(in.header_, aad);

    std::lock_guard lock(mutex_);
    if (state_.load() != State::Started) // stopped or re-keyed badly while we waited
        return;
    uint8_t* out = out_.get();
    int len = 0;
    int final_len = 0;
    // The header goes in with a null output, so it is authenticated but not written; the payload
    // call then overwrites len with the ciphertext's size. The tag can be read only after Final.
    // 160 payload bytes give 160 of ciphertext, with the tag at offset 160 and a total of 176.
    const bool ok = EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce) == 1 &&
                    EVP_EncryptUpdate(ctx_, nullptr, &len, aad, AadSize) == 1 &&
                    EVP_EncryptUpdate(ctx_, out, &len, in.payload_, static_cast<int>(length)) == 1 &&
                    EVP_EncryptFinal_ex(ctx_, out + len, &final_len) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, TagSize, out + len + final_len) == 1;
    if (!ok)
    {
        LogCipherErrors();
        return;
    }
    const uint32_t total = static_cast<uint32_t>(len + final_len) + TagSize;
    Transport::RTPPacket encrypted(in.header_, out, total);
    // Sent under the lock, since the next packet would overwrite the buffer the payload points to.
    receiver_->Send(encrypted, nullptr);
}

} // namespace Crypto
