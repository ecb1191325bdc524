#include "Platform/LoopbackHTTP.hpp"

#include "Platform/LoopbackPeer.hpp"

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <future>
#include <thread>
#include <vector>

namespace korvessa {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            point = (point << 6) | (byte(i + k) & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

std::map<std::string, std::string> queryItems(std::string_view target) {
    std::map<std::string, std::string> items;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return items;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 >= piece.size()) continue;
        const std::string_view raw = piece.substr(eq + 1);
        const auto decoded = percentDecoded(raw);
        items[std::string(piece.substr(0, eq))] = decoded ? *decoded : std::string(raw);
    }
    return items;
}

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

LoopbackParse LoopbackParse::read(std::string_view received, std::size_t maxHead, std::size_t maxBody) {
    LoopbackParse out;
    const auto end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (received.size() > maxHead + 3) out.kind = Kind::malformed;
        return out;
    }
    if (end > maxHead) {
        out.kind = Kind::malformed;
        return out;
    }
    const std::string_view head = isValidUtf8(received.substr(0, end)) ? received.substr(0, end) : std::string_view();
    const std::string_view rest = received.substr(end + 4);

    std::vector<std::string_view> lines;
    for (std::string_view left = head;;) {
        const auto cut = left.find("\r\n");
        lines.push_back(left.substr(0, cut));
        if (cut == std::string_view::npos) break;
        left.remove_prefix(cut + 2);
    }
    std::vector<std::string_view> words;
    for (std::string_view left = lines.front(); !left.empty();) {
        const auto space = left.find(' ');
        if (space != 0) words.push_back(left.substr(0, space));
        if (space == std::string_view::npos) break;
        left.remove_prefix(space + 1);
    }
    if (words.size() < 2) {
        out.kind = Kind::malformed;
        return out;
    }
    LoopbackRequest& request = out.request;
    request.method = std::string(words[0]);
    request.target = std::string(words[1]);
    {
        std::string_view target = words[1];
        while (!target.empty() && target.front() == '?') target.remove_prefix(1);
        request.path = std::string(target.substr(0, target.find('?')));
        if (request.path.empty()) request.path = "/";
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(trimmed(lines[i].substr(0, colon)));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers[name] = std::string(trimmed(lines[i].substr(colon + 1)));
    }

    std::size_t length = 0;
    if (const std::string text = request.header("content-length"); !text.empty()) {
        const bool digits = text.find_first_not_of("0123456789", text.front() == '+' || text.front() == '-' ? 1 : 0) == std::string::npos
                            && text.size() > (text.front() == '+' || text.front() == '-' ? 1u : 0u);
        if (digits) {
            // A negative length, or one beyond what any body may be, is refused outright.
            if (text.front() == '-' && text.find_first_not_of("0", 1) != std::string::npos) {
                out.kind = Kind::malformed;
                return out;
            }
            const char* first = text.data() + (text.front() == '+' || text.front() == '-' ? 1 : 0);
            const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), length);
            if (ec != std::errc() || length > maxBody) {
                out.kind = Kind::malformed;
                return out;
            }
        }
    }
    if (rest.size() < length) return out;
    request.body = std::string(rest.substr(0, length));
    out.kind = Kind::complete;
    return out;
}

struct LoopbackHTTPServer::Impl : std::enable_shared_from_this<Impl> {
    // Open connections, on the server's thread only (the total also read elsewhere); declared
    // before the io context, whose end destroys the connections still waiting in it.
    std::map<std::int64_t, int> perUser;  // the peer's uid; -1 when unknown
    std::atomic<int> total {0};
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work {io.get_executor()};
    std::thread thread;
    std::shared_ptr<tcp::acceptor> acceptor;
    Handler handler;
    std::atomic<std::uint16_t> bound {0};
    std::chrono::milliseconds acceptPause {0};
    asio::steady_timer acceptRetry {io};

    struct Connection : std::enable_shared_from_this<Connection> {
        tcp::socket socket;
        asio::steady_timer deadline;
        std::string buffer;
        std::array<char, 65536> chunk {};
        Impl* server;
        std::int64_t user;
        Connection(tcp::socket s, Impl* owner, std::int64_t peerUser)
            : socket(std::move(s)), deadline(owner->io), server(owner), user(peerUser) {
            ++server->perUser[user];
            ++server->total;
        }
        ~Connection() {
            if (--server->perUser[user] == 0) server->perUser.erase(user);
            --server->total;
        }

        void start() {
            // The whole request within its time: a peer that sends a byte now and then is not
            // waited for any longer than one that sends nothing.
            armDeadline(std::chrono::seconds(requestSeconds));
            read();
        }
        void armDeadline(std::chrono::steady_clock::duration after) {
            deadline.expires_after(after);
            deadline.async_wait([self = shared_from_this()](beast::error_code ec) {
                if (!ec) self->close();
            });
        }
        void read() {
            auto self = shared_from_this();
            socket.async_read_some(asio::buffer(chunk), [self](beast::error_code ec, std::size_t n) {
                if (ec) return self->close();
                self->buffer.append(self->chunk.data(), n);
                Answer answer = self->server->handler(self->buffer);
                if (answer.kind == Answer::Kind::drop) return self->close();
                if (answer.kind == Answer::Kind::wait) return self->read();
                auto reply = std::make_shared<std::string>(std::move(answer.bytes));
                self->armDeadline(std::chrono::seconds(answerSeconds));
                asio::async_write(self->socket, asio::buffer(*reply), [self, reply](beast::error_code ec, std::size_t) {
                    if (ec) return self->close();
                    // A peer still sending (an oversized request) would get a reset that can
                    // wipe the answer before it reads it: end our side and let it finish first.
                    beast::error_code ignored;
                    self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                    self->armDeadline(std::chrono::seconds(5));
                    self->discard(4u << 20);
                });
            });
        }
        void discard(std::size_t left) {
            auto self = shared_from_this();
            socket.async_read_some(asio::buffer(chunk), [self, left](beast::error_code ec, std::size_t n) {
                if (ec || n >= left) return self->close();
                self->discard(left - n);
            });
        }
        void close() {
            beast::error_code ignored;
            deadline.cancel();
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    };

    // Whether one more connection from `user` fits.
    bool admits(std::int64_t user) const {
        if (total >= maxConnections) return false;
        const auto found = perUser.find(user);
        const int open = found == perUser.end() ? 0 : found->second;
        return open < (user == static_cast<std::int64_t>(::geteuid()) ? maxOwnUserConnections : maxOtherUserConnections);
    }

    void backOff(const std::shared_ptr<tcp::acceptor>& on) {
        // Out of descriptors (or memory): retrying at once would spin; wait, longer each time,
        // for connections to end.
        acceptPause = std::clamp(acceptPause * 2, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
        acceptRetry.expires_after(acceptPause);
        acceptRetry.async_wait([this, on](beast::error_code waited) {
            if (!waited && on->is_open()) accept(on);
        });
    }

    void accept(std::shared_ptr<tcp::acceptor> on) {
        on->async_wait(tcp::acceptor::wait_read, [this, on](beast::error_code ec) {
            if (ec || !on->is_open()) return;
            // Taken by hand so that each connection is close-on-exec from its first moment.
            for (;;) {
                const int fd = ::accept4(on->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    return backOff(on);
                }
                acceptPause = std::chrono::milliseconds(0);
                tcp::socket socket(io);
                beast::error_code assigned;
                socket.assign(tcp::v4(), fd, assigned);
                if (assigned) {
                    ::close(fd);
                    continue;
                }
                const auto user = loopbackPeerUser(fd);
                const std::int64_t key = user ? static_cast<std::int64_t>(*user) : -1;
                if (admits(key)) std::make_shared<Connection>(std::move(socket), this, key)->start();
                else socket.close(assigned);
            }
            accept(on);
        });
    }
};

LoopbackHTTPServer::LoopbackHTTPServer(std::string threadName, Handler handler) : impl_(std::make_shared<Impl>()) {
    impl_->handler = std::move(handler);
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl, name = std::move(threadName)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        impl->io.run();
    });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    impl_->work.reset();
    asio::post(impl_->io, [impl = impl_.get()] {
        if (impl->acceptor) impl->acceptor->close();
    });
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

LoopbackHTTPServer::BindResult LoopbackHTTPServer::bind(std::uint16_t port) {
    if (port == 0) return {false, "The port number is invalid."};
    auto outcome = std::make_shared<std::promise<BindResult>>();
    auto future = outcome->get_future();
    asio::post(impl_->io, [impl = impl_.get(), port, outcome] {
        auto acceptor = std::make_shared<tcp::acceptor>(impl->io);
        beast::error_code ec;
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
        // Opened here, close-on-exec, so that no child the studio starts holds the port.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) ec.assign(errno, boost::system::system_category());
        else acceptor->assign(endpoint.protocol(), fd, ec);
        if (ec && fd >= 0 && !acceptor->is_open()) ::close(fd);
        if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            outcome->set_value({false, ec.message()});
            return;
        }
        if (impl->acceptor) impl->acceptor->close();
        impl->acceptor = acceptor;
        impl->bound = port;
        impl->accept(acceptor);
        outcome->set_value({true, {}});
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return {false, "The local service could not start."};
    return future.get();
}

void LoopbackHTTPServer::close() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    asio::post(impl_->io, [impl = impl_.get(), done] {
        if (impl->acceptor) impl->acceptor->close();
        impl->acceptor.reset();
        impl->bound = 0;
        done->set_value();
    });
    future.wait_for(std::chrono::seconds(10));
}

std::uint16_t LoopbackHTTPServer::port() const { return impl_->bound; }

int LoopbackHTTPServer::openConnections() const { return impl_->total; }

std::string loopbackToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

} // namespace korvessa
