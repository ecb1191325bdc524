#pragma once
// One live translation direction over the translation service's WebSocket (wss:// only, the
// peer verified): speech leaves in 1600-byte chunks (50 ms at 16 kHz) as JSON messages after
// one setup message; transcripts and translated speech come back. It never mints tickets and
// never reconnects: owners make a new socket for every connection and answer onDropped.

#include "KorvessaCore/Translation/TranslateChannel.hpp"
#include "KorvessaCore/Translation/TranslateSession.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace korvessa {

class TranslateSocket final : public TranslateChannel {
public:
    static constexpr std::size_t chunkBytes = 1600;
    // The transcripts handed out are their last this many bytes (cut at a character boundary):
    // a long session neither grows without end nor hands the whole text to every callback.
    static constexpr std::size_t transcriptTail = 4096;

    TranslateSocket(TranslateSession::Ticket ticket, std::string target);
    ~TranslateSocket() override;  // stops

    // The connection failed or the service closed it; not called after stop().
    std::function<void()> onDropped;

    // open() and stop() on the owner's thread; push() from any thread, but not while open()
    // runs (owners hand the socket to their audio path once it is opened).
    void open() override;
    void push(std::span<const std::int16_t> samples) override;
    // Closes with 1001 (going away); later pushes and late messages do nothing.
    void stop() override;

    // The setup message for a ticket and target, as sent.
    static std::string setupMessage(const TranslateSession::Ticket& ticket, const std::string& target);

    struct State;

private:
    TranslateSession::Ticket ticket_;
    std::string target_;
    // Replaced by each open while the voice thread pushes through it.
    std::atomic<std::shared_ptr<State>> state_;
};

// Keeps the last `limit` bytes of `text`, starting at a UTF-8 character boundary.
void keepTail(std::string& text, std::size_t limit);

} // namespace korvessa
