/*
 * Carries the Janus client's text messages over a WebSocketClient. open() creates the client,
 * hands it the callbacks and then either refuses the address or connects; send() and close() pass
 * straight through to that client.
 */
#include "GuestLink/JanusTransport.hpp"

#include "GuestLink/JanusConfig.hpp"
#include "Platform/WebSocketClient.hpp"

namespace korvessa::janus {

namespace {

class WebSocketTransport final : public Transport {
public:
    void open(const std::string& url, const std::string& protocol) override {
        client_ = std::make_unique<WebSocketClient>();
        client_->onOpen = onOpen;
        client_->onMessage = onText;
        client_->onClose = onClose;
        GatewayAddress address;
        // The callbacks are already on the client at this point, so a refused address can still be
        // reported through onClose.
        if (std::string refusal = ParseGatewayAddress(url, address); !refusal.empty()) {
            client_->refuse(std::move(refusal));
            return;
        }
        WebSocketClient::Endpoint endpoint;
        endpoint.tls = address.tls;
        endpoint.host = address.host;
        endpoint.port = address.port;
        endpoint.target = address.target;
        endpoint.protocol = protocol;
        endpoint.maxMessageBytes = 8388608;
        client_->open(endpoint);
    }
    void send(const std::string& text) override {
        // Before open() there is no client, and the text is dropped without an error.
        if (client_)
            client_->send(text);
    }
    void close() override {
        if (client_)
            client_->close();
    }

private:
    std::unique_ptr<WebSocketClient> client_;
};

} // namespace

std::unique_ptr<Transport> MakeWebSocketTransport() { return std::make_unique<WebSocketTransport>(); }

} // namespace korvessa::janus
