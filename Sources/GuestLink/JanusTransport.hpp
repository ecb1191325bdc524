#pragma once
// The Janus client's message transport: text messages to and from the gateway. Callbacks are
// set before open() and run on the transport's own thread, one at a time and in order.

#include <functional>
#include <memory>
#include <string>

namespace korvessa::janus {

class Transport {
public:
    virtual ~Transport() = default;
    std::function<void()> onOpen;                     // at most once
    std::function<void(std::string text)> onText;     // one received message
    std::function<void(std::string reason)> onClose;  // at most once per open, never after close()

    virtual void open(const std::string& url, const std::string& protocol) = 0;
    virtual void send(const std::string& text) = 0;  // nothing before open or after close
    virtual void close() = 0;
};

// The WebSocket transport: 8 MiB messages; ws:// only to this machine, else wss:// with the
// gateway's certificate verified. A refused address is reported through onClose.
std::unique_ptr<Transport> MakeWebSocketTransport();

} // namespace korvessa::janus
