#pragma once
// A WebSocket client on its own network thread (Boost.Beast): ws:// or wss:// with the peer's
// certificate verified against the system's trust store and the host name. Callbacks run on
// that thread, one at a time and in order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvessa {

class WebSocketClient {
public:
    struct Endpoint {
        bool tls = false;
        std::string host;
        std::string port;
        std::string target = "/";
        std::string protocol;  // the one subprotocol offered; empty: none
        std::size_t maxMessageBytes = 8u << 20;
        // A PEM file of one more certificate authority trusted beside the system's (a private
        // server's, or a test's); the peer is verified either way.
        std::string extraCAFile;
    };

    WebSocketClient();
    // Closes first; waits for the network thread unless called on it.
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Taken when `open` runs; later changes do not reach that connection.
    std::function<void()> onOpen;
    std::function<void(std::string message)> onMessage;  // text and binary messages alike
    std::function<void(std::string reason)> onClose;     // at most once per open, never after close()
    // When set, these take the place of onMessage and onClose: each frame says whether it was
    // binary, and the end carries the peer's close code (0 when the connection failed otherwise).
    std::function<void(std::string message, bool binary)> onFrame;
    std::function<void(std::string reason, int code)> onEnd;
    // A pong came back.
    std::function<void()> onPong;

    void open(const Endpoint& endpoint);
    // A connection refused before it starts: reported through onClose on the network thread.
    void refuse(std::string reason);
    void send(std::string text);
    // One binary frame; `sent` runs on the network thread once the frame is written.
    void sendBinary(std::string bytes, std::function<void()> sent = {});
    // A ping; a failure to write it ends the connection. One at a time: a ping while another is
    // being written is left out.
    void ping();
    // Ends the connection with `code` (1000: normal, 1001: going away); never reported through
    // onClose.
    void close(std::uint16_t code = 1000);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace korvessa
