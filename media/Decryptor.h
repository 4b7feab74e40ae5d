#pragma once

// AES-256-GCM decryption and check of RTP payloads, the first stage after a media socket.
//
//   RTPSocket / WSMSocket -> Decryptor -> VP8RTPCollector / Audio::Decoder -> ...
//
// A packet whose tag does not verify is dropped; nothing undecryptable is passed on.
// Drops are reported on standard error, paced so that a stream of bad packets cannot
// flood it.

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

class IDecryptor
{
public:
    // Sets the key (64 hexadecimal characters) and starts. False when the text is not a
    // valid key: the stage is then not started and drops every packet until Stop.
    virtual bool Start(std::string_view key) = 0;
    // Back to pass-through; the key is wiped.
    virtual void Stop() = 0;
    virtual bool Started() const = 0;
    virtual ~IDecryptor() = default;
};

// Send: the session's receive thread. Start/Stop: the owning session or the UI thread; a
// key change waits for the packet in flight.
class Decryptor : public IDecryptor, public Transport::ISocket
{
public:
    Decryptor();
    ~Decryptor() override;
    Decryptor(const Decryptor&) = delete;
    Decryptor& operator=(const Decryptor&) = delete;

    // Set while the receive thread is not running.
    void SetReceiver(Transport::ISocket* receiver) { receiver_ = receiver; }

    bool Start(std::string_view key) override;
    void Stop() override;
    bool Started() const override { return state_.load() == State::Started; }

    // Stopped: passes the packet on unchanged. Started: passes on the plain payload, which
    // lives in this stage's buffer for the duration of the call, or drops the packet when
    // it is too short, too long or fails its tag.
    void Send(const Transport::IPacket& packet, const Transport::Address* address) override;

    // Packets dropped since construction.
    uint64_t GetDropped() const { return drops_.Total(); }

private:
    enum class State
    {
        Stopped, // pass-through
        Started,
        Refused, // the last Start had no usable key: drop everything
    };

    void ReportCipherErrors(bool report);

    std::shared_ptr<spdlog::logger> error_;
    Transport::ISocket* receiver_ = nullptr;
    std::atomic<State> state_{State::Stopped};
    Media::DropCounter drops_;

    std::mutex mutex_;
    // guarded by mutex_
    EVP_CIPHER_CTX* ctx_ = nullptr; // holds the expanded key between Start and Stop
    std::unique_ptr<uint8_t[]> plain_; // BufferSize bytes
};

} // namespace Crypto
