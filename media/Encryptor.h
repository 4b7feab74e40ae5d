#pragma once

// AES-256-GCM encryption of RTP payloads, the last stage before a media socket.
//
//   ... -> VP8RTPSplitter / Audio::Encoder -> Encryptor -> RTPSocket / WSMSocket
//
// Only the payload is encrypted; the header travels in the clear and its fixed 12 bytes
// are authenticated. The tag (16 bytes) follows the ciphertext, so an encrypted packet
// is 16 bytes longer than the plain one.

#include "media/DropCounter.h"
#include "media/PayloadCipher.h"
#include "transport/ISocket.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace spdlog
{
class logger;
}

namespace Crypto
{

class IEncryptor
{
public:
    // Sets the key (64 hexadecimal characters) and starts. False when the text is not a
    // valid key: the stage is then not started and drops every packet until Stop, so a
    // session that asked for protection never passes media on in the clear.
    virtual bool Start(std::string_view key) = 0;
    // Back to pass-through; the key is wiped.
    virtual void Stop() = 0;
    virtual bool Started() const = 0;
    virtual ~IEncryptor() = default;
};

// Send: the capture thread. Start/Stop: the owning session or the UI thread; a key
// change waits for the packet in flight.
class Encryptor : public IEncryptor, public Transport::ISocket
{
public:
    Encryptor();
    ~Encryptor() override;
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // Set while the capture thread is not running.
    void SetReceiver(Transport::ISocket* receiver) { receiver_ = receiver; }

    bool Start(std::string_view key) override;
    void Stop() override;
    bool Started() const override { return state_.load() == State::Started; }

    // Stopped: passes the packet on unchanged. Refused (bad key): drops it. Started:
    // passes on an encrypted copy whose
    // payload lives in this stage's buffer for the duration of the call; a packet that
    // cannot be encrypted is dropped, never sent in the clear.
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;

    // Packets dropped since construction (too large, cipher failure, no receiver).
    uint64_t GetDropped() const { return drops_.Total(); }

private:
    void LogCipherErrors();

    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
    Transport::ISocket* receiver_ = nullptr;
    enum class State
    {
        Stopped, // pass-through
        Started,
        Refused, // the last Start had no usable key: drop everything
    };
    std::atomic<State> state_{State::Stopped};
    Media::DropCounter drops_;

    std::mutex mutex_;
    // guarded by mutex_
    EVP_CIPHER_CTX* ctx_ = nullptr; // holds the expanded key between Start and Stop
    std::unique_ptr<uint8_t[]> out_; // BufferSize bytes
};

} // namespace Crypto
