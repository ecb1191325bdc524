#include "Platform/WebSocketClient.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "Platform/SystemLog.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace korvessa {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(20);
constexpr auto kCloseTimeout = std::chrono::seconds(2);
// How long the owner's teardown waits for the network thread after closing, the close's own time
// limit included, before it stops the thread's loop whatever the connection still waits for.
constexpr auto kStopTimeout = kCloseTimeout + std::chrono::seconds(3);

struct Callbacks {
    std::function<void()> onOpen;
    std::function<void(std::string)> onMessage;
    std::function<void(std::string)> onClose;
    std::function<void(std::string, bool)> onFrame;
    std::function<void(std::string, int)> onEnd;
    std::function<void()> onPong;
};

struct Outgoing {
    std::string data;
    bool binary = false;
    std::function<void()> sent;
};

} // namespace

struct WebSocketClient::Impl : std::enable_shared_from_this<Impl> {
    struct Connection {
        virtual ~Connection() = default;
        virtual void send(Outgoing message) = 0;
        virtual void ping() = 0;
        virtual void close(std::uint16_t code) = 0;
    };

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    std::mutex runLock;  // guards ran
    std::condition_variable ranOut;
    bool ran = false;    // the network thread's loop has returned
    std::mutex mutex;  // guards closed, closeAsked and callbacks
    bool closed = false;
    bool closeAsked = false;
    Callbacks callbacks;
    std::unique_ptr<Connection> connection;  // network thread only

    // The first reason ends the connection; later ones and those after close() are dropped.
    void fire(const std::string& reason, int code = 0) {
        std::function<void(std::string)> onClose;
        std::function<void(std::string, int)> onEnd;
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            closed = true;
            onClose = callbacks.onClose;
            onEnd = callbacks.onEnd;
        }
        if (onEnd)
            onEnd(reason, code);
        else if (onClose)
            onClose(reason);
    }
    void ponged() {
        std::function<void()> onPong;
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            onPong = callbacks.onPong;
        }
        if (onPong)
            onPong();
    }
    bool isClosed() {
        std::lock_guard lock(mutex);
        return closed;
    }
    void opened() {
        std::function<void()> onOpen;
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            onOpen = callbacks.onOpen;
        }
        if (onOpen)
            onOpen();
    }
    void received(std::string message, bool binary) {
        std::function<void(std::string)> onMessage;
        std::function<void(std::string, bool)> onFrame;
        {
            std::lock_guard lock(mutex);
            onMessage = callbacks.onMessage;
            onFrame = callbacks.onFrame;
        }
        if (onFrame)
            onFrame(std::move(message), binary);
        else if (onMessage)
            onMessage(std::move(message));
    }
    void start() {
        work.emplace(io.get_executor());
        thread = std::thread([self = shared_from_this()] {
            self->io.run();
            std::lock_guard lock(self->runLock);
            self->ran = true;
            self->ranOut.notify_all();
        });
    }
    // Waits for the loop to run out of work, and stops it when it has not within the limit.
    void finish() {
        {
            std::unique_lock lock(runLock);
            if (!ranOut.wait_for(lock, kStopTimeout, [this] { return ran; })) {
                SystemLog::error("websocket: the connection still had work " + std::to_string(kStopTimeout.count()) +
                                 " s after closing; its network thread is stopped");
                io.stop();
            }
        }
        thread.join();
    }
};

namespace {

using Impl = WebSocketClient::Impl;

template <class Stream>
class Link final : public Impl::Connection, public std::enable_shared_from_this<Link<Stream>> {
public:
    template <class... Args>
    Link(std::shared_ptr<Impl> owner, WebSocketClient::Endpoint endpoint, Args&&... args)
        : owner_(std::move(owner)), endpoint_(std::move(endpoint)), resolver_(owner_->io),
          ws_(std::forward<Args>(args)...) {}

    void start() {
        auto self = this->shared_from_this();
        resolver_.async_resolve(endpoint_.host, endpoint_.port,
                                [self](beast::error_code ec, tcp::resolver::results_type results) {
                                    if (ec)
                                        return self->fail(ec);
                                    self->connect(results);
                                });
    }

    void keep(std::shared_ptr<void> context) { context_ = std::move(context); }

    void send(Outgoing message) override {
        outgoing_.push_back(std::move(message));
        if (outgoing_.size() == 1 && open_)
            writeNext();
    }

    void ping() override {
        if (!open_ || closing_ || pinging_)
            return;
        pinging_ = true;
        ws_.async_ping({}, [self = this->shared_from_this()](beast::error_code ec) {
            self->pinging_ = false;
            if (ec)
                return self->fail(ec);
        });
    }

    void close(std::uint16_t code) override {
        if (closing_)
            return;
        closing_ = true;
        resolver_.cancel();
        if (open_) {
            // A peer that no longer answers must not hold up the owner's teardown.
            websocket::stream_base::timeout timeout{};
            timeout.handshake_timeout = kCloseTimeout;
            timeout.idle_timeout = websocket::stream_base::none();
            timeout.keep_alive_pings = false;
            ws_.set_option(timeout);
            ws_.async_close(websocket::close_reason(code), [self = this->shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().close(ignored);
            });
        } else {
            beast::get_lowest_layer(ws_).cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
        }
    }

private:
    void fail(beast::error_code ec) {
        if (ec == websocket::error::closed) {
            const auto code = ws_.reason().code;
            owner_->fire("closed (" + std::to_string(static_cast<long>(code)) + ")", static_cast<int>(code));
            return;
        }
        owner_->fire(ec.message());
    }

    void connect(const tcp::resolver::results_type& results) {
        if (closing_)
            return;
        beast::get_lowest_layer(ws_).expires_after(kConnectTimeout);
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
                if (ec)
                    return self->fail(ec);
                self->secure();
            });
    }

    void secure() {
        if constexpr (std::is_same_v<Stream, websocket::stream<beast::ssl_stream<beast::tcp_stream>>>) {
            auto& tls = ws_.next_layer();
            if (!SSL_set_tlsext_host_name(tls.native_handle(), endpoint_.host.c_str()))
                return fail(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
            tls.set_verify_mode(asio::ssl::verify_peer);
            tls.set_verify_callback(asio::ssl::host_name_verification(endpoint_.host));
            tls.async_handshake(asio::ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->fail(ec);
                self->upgrade();
            });
        } else {
            upgrade();
        }
    }

    void upgrade() {
        if (closing_)
            return;
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = kConnectTimeout;
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
        ws_.read_message_max(endpoint_.maxMessageBytes);
        ws_.control_callback([owner = owner_](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong)
                owner->ponged();
        });
        const std::string protocol = endpoint_.protocol;
        ws_.set_option(websocket::stream_base::decorator([protocol](websocket::request_type& request) {
            if (!protocol.empty())
                request.set(beast::http::field::sec_websocket_protocol, protocol);
        }));
        std::string host = endpoint_.host.find(':') != std::string::npos ? "[" + endpoint_.host + "]" : endpoint_.host;
        ws_.async_handshake(host + ":" + endpoint_.port, endpoint_.target,
                            [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec)
                                    return self->fail(ec);
                                if (self->closing_)
                                    return;
                                self->open_ = true;
                                self->ws_.text(true);
                                self->owner_->opened();
                                self->readNext();
                                if (!self->outgoing_.empty())
                                    self->writeNext();
                            });
    }

    void readNext() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->fail(ec);
            std::string message = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->owner_->received(std::move(message), self->ws_.got_binary());
            self->readNext();
        });
    }

    void writeNext() {
        if (closing_)
            return;
        ws_.binary(outgoing_.front().binary);
        ws_.async_write(asio::buffer(outgoing_.front().data), [self = this->shared_from_this()](beast::error_code ec,
                                                                                                   std::size_t) {
            if (ec)
                return self->fail(ec);
            if (auto sent = std::move(self->outgoing_.front().sent))
                sent();
            self->outgoing_.pop_front();
            if (!self->outgoing_.empty())
                self->writeNext();
        });
    }

    std::shared_ptr<Impl> owner_;
    std::shared_ptr<void> context_;
    WebSocketClient::Endpoint endpoint_;
    tcp::resolver resolver_;
    Stream ws_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> outgoing_;
    bool open_ = false;
    bool pinging_ = false;
    bool closing_ = false;
};

// The link lives as long as its handlers; the client holds it through this adapter.
template <class Stream>
struct Holder final : Impl::Connection {
    std::shared_ptr<Link<Stream>> connection;
    void send(Outgoing message) override { connection->send(std::move(message)); }
    void ping() override { connection->ping(); }
    void close(std::uint16_t code) override { connection->close(code); }
};

} // namespace

WebSocketClient::WebSocketClient() = default;

WebSocketClient::~WebSocketClient() {
    if (!impl_)
        return;
    close();
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id())
            impl_->thread.detach();
        else
            impl_->finish();
    }
}

void WebSocketClient::open(const Endpoint& endpoint) {
    if (impl_)
        return;  // one connection per client
    impl_ = std::make_shared<Impl>();
    impl_->callbacks = {onOpen, onMessage, onClose, onFrame, onEnd, onPong};
    impl_->start();
    asio::post(impl_->io, [impl = impl_, endpoint] {
        if (impl->isClosed())
            return;
        if (endpoint.tls) {
            auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
            context->set_default_verify_paths();
            if (!endpoint.extraCAFile.empty()) {
                beast::error_code loaded;
                context->load_verify_file(endpoint.extraCAFile, loaded);
                if (loaded) {
                    impl->fire("the trusted certificate file could not be read: " + loaded.message());
                    return;
                }
            }
            context->set_verify_mode(asio::ssl::verify_peer);
            auto connection = std::make_shared<Link<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>(
                impl, endpoint, impl->io, *context);
            connection->keep(context);  // the stream's TLS state refers to it
            auto holder = std::make_unique<Holder<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>();
            holder->connection = connection;
            impl->connection = std::move(holder);
            connection->start();
        } else {
            auto connection = std::make_shared<Link<websocket::stream<beast::tcp_stream>>>(impl, endpoint, impl->io);
            auto holder = std::make_unique<Holder<websocket::stream<beast::tcp_stream>>>();
            holder->connection = connection;
            impl->connection = std::move(holder);
            connection->start();
        }
    });
}

void WebSocketClient::refuse(std::string reason) {
    if (impl_)
        return;
    impl_ = std::make_shared<Impl>();
    impl_->callbacks = {onOpen, onMessage, onClose, onFrame, onEnd, onPong};
    impl_->start();
    asio::post(impl_->io, [impl = impl_, reason = std::move(reason)] { impl->fire(reason); });
}

void WebSocketClient::send(std::string text) {
    if (!impl_ || impl_->isClosed())
        return;
    asio::post(impl_->io, [impl = impl_, text = std::move(text)]() mutable {
        if (impl->connection && !impl->isClosed())
            impl->connection->send({std::move(text), false, {}});
    });
}

void WebSocketClient::sendBinary(std::string bytes, std::function<void()> sent) {
    if (!impl_ || impl_->isClosed())
        return;
    asio::post(impl_->io, [impl = impl_, bytes = std::move(bytes), sent = std::move(sent)]() mutable {
        if (impl->connection && !impl->isClosed())
            impl->connection->send({std::move(bytes), true, std::move(sent)});
    });
}

void WebSocketClient::ping() {
    if (!impl_ || impl_->isClosed())
        return;
    asio::post(impl_->io, [impl = impl_] {
        if (impl->connection && !impl->isClosed())
            impl->connection->ping();
    });
}

void WebSocketClient::close(std::uint16_t code) {
    if (!impl_)
        return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closed = true;
        // Once: the first close lets the loop run out, and a task posted after that would
        // never run, holding the client (and its loop) for ever.
        if (impl_->closeAsked)
            return;
        impl_->closeAsked = true;
    }
    asio::post(impl_->io, [impl = impl_, code] {
        if (impl->connection)
            impl->connection->close(code);
        impl->connection.reset();
        impl->work.reset();
    });
}

} // namespace korvessa
