#include "KorvessaCore/Streaming/RTMPPublisher.hpp"

#include "KorvessaCore/Streaming/AMFCursor.hpp"
#include "KorvessaCore/Streaming/RTMPChunkStream.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"

#include <utility>  // before Boost 1.74, whose headers use std::exchange without it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <pthread.h>

#include <array>
#include <ctime>
#include <deque>
#include <future>
#include <random>

namespace korvessa {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kHandshakeSize = 1536;
constexpr std::uint32_t kOutChunk = 4096;
constexpr std::uint32_t kMinAckWindow = 1024;

enum : std::uint8_t {
    kSetChunkSize = 1,
    kAcknowledgement = 3,
    kUserControl = 4,
    kWindowAckSize = 5,
    kSetPeerBandwidth = 6,
    kAudio = 8,
    kVideo = 9,
    kCommand = 20,
};

std::vector<std::uint8_t> be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

std::uint32_t readBE32(std::span<const std::uint8_t> p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

bool isRejection(const std::string& code) {
    return code == "NetConnection.Connect.Rejected" || code == "NetStream.Publish.BadName" ||
           code == "NetStream.Connect.Failed" || code == "NetStream.Publish.Denied";
}

} // namespace

struct RTMPPublisher::Network {
    asio::io_context io {1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;

    Network() {
        thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "korvessa.stream");  // "korvessa.stream.rtmp", cut to 15
            io.run();
        });
    }
    ~Network() {
        work.reset();
        if (thread.joinable()) thread.join();
    }
};

struct RTMPPublisher::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(asio::io_context& context, RTMPEndpoint target)
        : io(context), endpoint(std::move(target)), resolver(context), deadline(context) {}

    asio::io_context& io;
    RTMPEndpoint endpoint;
    tcp::resolver resolver;
    asio::steady_timer deadline;
    std::unique_ptr<asio::ssl::context> tls;
    std::unique_ptr<tcp::socket> plain;
    std::unique_ptr<asio::ssl::stream<tcp::socket>> secure;

    std::function<void()> onReady;
    std::function<void(const std::string&)> onFailure;
    std::function<void(std::size_t)> onBytes;
    std::function<void(int)> onDropped;
    std::chrono::milliseconds deadlineAfter = kDefaultDeadline;
    std::size_t sendLimit = kDefaultSendLimit;

    RTMPChunkStream chunks;
    bool connected = false, handshake = false, reading = false, readySent = false, closed = false;
    bool didCreate = false, publishSent = false;
    std::uint32_t streamID = 1;
    std::uint64_t bytesIn = 0, acknowledged = 0;
    std::uint32_t ackWindow = 2500000;
    std::array<std::uint8_t, 65536> readBuffer {};

    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        bool media = false;
    };
    std::deque<Outgoing> outbox;
    bool writing = false;
    std::size_t queuedMedia = 0;
    bool waitForKey = false;

    // --- connection ---

    void start() {
        auto self = shared_from_this();
        deadline.expires_after(deadlineAfter);
        deadline.async_wait([self](const error_code& ec) {
            if (!ec && !self->readySent && !self->closed) self->fail(ShowStreamError::notAccepted());
        });
        const std::string port = std::to_string(endpoint.port != 0 ? endpoint.port : 1935);
        resolver.async_resolve(endpoint.host, port, [self](const error_code& ec, tcp::resolver::results_type results) {
            if (self->closed) return;
            if (ec) return self->failNetwork(ShowStreamError::serverNotFound(self->endpoint.host), "resolve", ec);
            self->openSocket(results);
        });
    }

    void openSocket(const tcp::resolver::results_type& results) {
        auto self = shared_from_this();
        if (endpoint.usesTLS) {
            tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
            tls->set_default_verify_paths();
            tls->set_verify_mode(asio::ssl::verify_peer);
            secure = std::make_unique<asio::ssl::stream<tcp::socket>>(io, *tls);
            secure->set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
            SSL_set_tlsext_host_name(secure->native_handle(), endpoint.host.c_str());
            asio::async_connect(secure->lowest_layer(), results, [self](const error_code& ec, const tcp::endpoint&) {
                if (self->closed) return;
                if (ec) return self->failNetwork(ShowStreamError::serverUnreachable(self->endpoint.host), "connect", ec);
                self->secure->async_handshake(asio::ssl::stream_base::client, [self](const error_code& ec2) {
                    if (self->closed) return;
                    if (ec2) return self->failNetwork(ShowStreamError::notSecure(self->endpoint.host), "tls", ec2);
                    self->ready();
                });
            });
        } else {
            plain = std::make_unique<tcp::socket>(io);
            asio::async_connect(*plain, results, [self](const error_code& ec, const tcp::endpoint&) {
                if (self->closed) return;
                if (ec) return self->failNetwork(ShowStreamError::serverUnreachable(self->endpoint.host), "connect", ec);
                self->ready();
            });
        }
    }

    void ready() {
        connected = true;
        error_code ignored;
        lowest().set_option(tcp::no_delay(true), ignored);
        // C0 and C1: version 3, our time, four zero bytes, random filler.
        std::vector<std::uint8_t> c0c1(1 + kHandshakeSize, 0);
        c0c1[0] = 0x03;
        const auto now = static_cast<std::uint32_t>(std::time(nullptr));
        const auto stamp = be32(now);
        std::copy(stamp.begin(), stamp.end(), c0c1.begin() + 1);
        if (RAND_bytes(c0c1.data() + 9, static_cast<int>(kHandshakeSize - 8)) != 1) {
            std::mt19937 random(std::random_device {}());
            for (std::size_t i = 9; i < c0c1.size(); ++i) c0c1[i] = static_cast<std::uint8_t>(random());
        }
        send(std::move(c0c1), false);
        pump();
    }

    tcp::socket& lowest() { return secure ? secure->next_layer() : *plain; }

    void cancel() {
        error_code ignored;
        resolver.cancel();
        deadline.cancel();
        if (plain) plain->close(ignored);
        if (secure) secure->lowest_layer().close(ignored);
        // A write in flight still reads its buffer until its handler runs.
        while (outbox.size() > (writing ? 1u : 0u)) outbox.pop_back();
        queuedMedia = 0;
    }

    void fail(const std::string& message) {
        if (closed) return;
        closed = true;
        cancel();
        if (auto handler = onFailure) DispatchQueue::main().async([handler, message] { handler(message); });
    }

    // The user reads `message`; what the network said goes to the trace.
    void failNetwork(const std::string& message, const char* step, const error_code& ec) {
        if (closed) return;
        ShowTrace::say(std::string("stream.") + step + " " + endpoint.host + ": " + ec.message());
        fail(message);
    }

    void close() {
        if (closed) return;
        closed = true;
        cancel();
    }

    // --- sending ---

    void send(std::vector<std::uint8_t> bytes, bool media) {
        if (closed || !connected) return;
        if (onBytes) onBytes(bytes.size());  // handshake, control, command and media alike
        if (media) queuedMedia += bytes.size();
        outbox.push_back({std::move(bytes), media});
        flush();
    }

    void flush() {
        if (writing || outbox.empty() || closed) return;
        writing = true;
        auto self = shared_from_this();
        auto done = [self](const error_code& ec, std::size_t) {
            self->writing = false;
            if (self->closed) return;
            if (ec) return self->failNetwork(ShowStreamError::disconnected(), "write", ec);
            if (self->outbox.front().media) self->queuedMedia -= self->outbox.front().bytes.size();
            self->outbox.pop_front();
            self->flush();
        };
        const auto buffer = asio::buffer(outbox.front().bytes);
        if (secure)
            asio::async_write(*secure, buffer, done);
        else
            asio::async_write(*plain, buffer, done);
    }

    void writeMessage(std::uint32_t csid, std::uint8_t type, std::uint32_t stream, std::uint64_t timestamp,
                      std::span<const std::uint8_t> payload, bool media = false) {
        if (closed || !connected) return;
        std::vector<std::uint8_t> bytes;
        for (auto& chunk : RTMPChunkStream::chunks(csid, type, stream, timestamp, payload, chunks.outChunk))
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        send(std::move(bytes), media);
    }

    void writeCommand(std::uint32_t csid, std::uint32_t stream, const std::vector<std::uint8_t>& payload) {
        writeMessage(csid, kCommand, stream, 0, payload);
    }

    void sendConnect() {
        std::vector<std::uint8_t> payload = AMFCursor::string("connect");
        append(payload, AMFCursor::number(1));
        append(payload, AMFCursor::object({
                            {"app", AMFValue::makeString(endpoint.app)},
                            {"tcUrl", AMFValue::makeString(endpoint.tcUrl)},
                            {"flashVer", AMFValue::makeString("FMLE/3.0 (compatible; Korvessa/1.0)")},
                            {"fpad", AMFValue::makeBoolean(false)},
                            {"capabilities", AMFValue::makeNumber(239)},
                            {"audioCodecs", AMFValue::makeNumber(3191)},
                            {"videoCodecs", AMFValue::makeNumber(252)},
                            {"videoFunction", AMFValue::makeNumber(1)},
                            {"objectEncoding", AMFValue::makeNumber(0)},
                        }));
        writeCommand(3, 0, payload);
    }

    void sendCreateStream() {
        std::vector<std::uint8_t> payload = AMFCursor::string("createStream");
        append(payload, AMFCursor::number(2));
        payload.push_back(0x05);
        writeCommand(3, 0, payload);
    }

    void sendPublish() {
        std::vector<std::uint8_t> payload = AMFCursor::string("publish");
        append(payload, AMFCursor::number(0));
        payload.push_back(0x05);
        append(payload, AMFCursor::string(endpoint.streamName));
        append(payload, AMFCursor::string("live"));
        writeCommand(8, streamID, payload);
        publishSent = true;
    }

    // Media beyond the bound is dropped; a dropped picture drops the rest of its GOP too.
    void media(std::uint8_t type, std::vector<std::uint8_t> body, std::int64_t timestamp, bool keyframe, bool header) {
        if (closed) return;
        const bool video = type == kVideo;
        if (!readySent && !(header && !video)) return;
        if (!header) {
            if (video && waitForKey && !keyframe) {
                if (onDropped) onDropped(1);
                return;
            }
            if (queuedMedia + body.size() > sendLimit) {
                if (video) {
                    waitForKey = true;
                    if (onDropped) onDropped(1);
                }
                return;
            }
            if (video) waitForKey = false;
        }
        const std::uint32_t csid = video ? 6 : 4;
        writeMessage(csid, type, streamID, static_cast<std::uint64_t>(std::max<std::int64_t>(timestamp, 0)), body, !header);
    }

    // --- receiving ---

    void pump() {
        if (reading || closed) return;
        reading = true;
        auto self = shared_from_this();
        auto done = [self](const error_code& ec, std::size_t n) {
            self->reading = false;
            if (self->closed) return;
            if (n > 0) {
                self->chunks.receive({self->readBuffer.data(), n});
                self->bytesIn += n;
                if (self->bytesIn - self->acknowledged >= self->ackWindow) {
                    self->acknowledged = self->bytesIn;
                    // The sequence number is 32 bits and wraps.
                    const auto count = be32(static_cast<std::uint32_t>(self->bytesIn & 0xFFFFFFFFu));
                    self->writeMessage(2, kAcknowledgement, 0, 0, count);
                }
            }
            if (ec) {
                if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
                    self->consume();
                    return self->disconnected();
                }
                return self->failNetwork(ShowStreamError::disconnected(), "read", ec);
            }
            self->consume();
            self->pump();
        };
        if (secure)
            secure->async_read_some(asio::buffer(readBuffer), done);
        else
            plain->async_read_some(asio::buffer(readBuffer), done);
    }

    void disconnected() {
        // A server that hangs up on `publish` before confirming it refused the stream.
        fail(publishSent && !readySent ? ShowStreamError::rejectedKey() : ShowStreamError::disconnected());
    }

    void consume() {
        if (closed) return;
        if (!handshake) {
            if (chunks.buffered() < 1 + 2 * kHandshakeSize) return;
            const auto inbox = chunks.inbox();
            std::vector<std::uint8_t> c2(inbox.begin() + 1, inbox.begin() + 1 + kHandshakeSize);
            chunks.consume(1 + 2 * kHandshakeSize);
            send(std::move(c2), false);
            handshake = true;
            writeMessage(2, kSetChunkSize, 0, 0, be32(kOutChunk));
            chunks.outChunk = kOutChunk;
            writeMessage(2, kWindowAckSize, 0, 0, be32(ackWindow));
            sendConnect();
        }
        while (!closed) {
            auto chunk = chunks.nextChunk();
            if (chunk.outcome == RTMPChunkStream::Outcome::needMore) break;
            if (chunk.outcome == RTMPChunkStream::Outcome::protocolError) return fail(ShowStreamError::disconnected());
            if (chunk.outcome == RTMPChunkStream::Outcome::message) handle(chunk.message.type, chunk.message.payload);
        }
    }

    void handle(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
        switch (type) {
        case kSetChunkSize:
            if (payload.size() >= 4 && !chunks.setInChunk(readBE32(payload))) fail(ShowStreamError::disconnected());
            break;
        case kUserControl:
            if (payload.size() >= 6 && payload[0] == 0 && payload[1] == 6) {
                std::vector<std::uint8_t> pong {0x00, 0x07};
                pong.insert(pong.end(), payload.begin() + 2, payload.end());
                writeMessage(2, kUserControl, 0, 0, pong);
            }
            break;
        case kWindowAckSize:
            if (payload.size() >= 4) ackWindow = std::clamp<std::uint32_t>(readBE32(payload), kMinAckWindow, 0x7FFFFFFF);
            break;
        case kSetPeerBandwidth:
            if (payload.size() >= 4) writeMessage(2, kWindowAckSize, 0, 0, std::vector<std::uint8_t>(payload.begin(), payload.begin() + 4));
            break;
        case kCommand: handleCommand(payload); break;
        default: break;
        }
    }

    // Replies are read as AMF0: the command name, its numbers and the status object's code.
    void handleCommand(const std::vector<std::uint8_t>& payload) {
        AMFCursor cursor(payload);
        const auto values = cursor.values();
        if (values.empty() || values[0].kind != AMFValue::Kind::string) return;
        const std::string& name = values[0].string;
        std::vector<double> numbers;
        std::string code, level;
        for (std::size_t i = 1; i < values.size(); ++i) {
            if (values[i].kind == AMFValue::Kind::number) numbers.push_back(values[i].number);
            if (values[i].kind == AMFValue::Kind::object) {
                if (auto c = values[i].property("code"); c && c->kind == AMFValue::Kind::string) code = c->string;
                if (auto l = values[i].property("level"); l && l->kind == AMFValue::Kind::string) level = l->string;
            }
        }
        if (code == "NetStream.Publish.Start") {
            if (!readySent) {
                readySent = true;
                deadline.cancel();
                if (auto handler = onReady) DispatchQueue::main().async([handler] { handler(); });
            }
            return;
        }
        if (isRejection(code)) return fail(ShowStreamError::rejectedKey());
        if (name == "_error" || level == "error") return fail(ShowStreamError::notAccepted());
        if (name != "_result" || numbers.empty()) return;
        if (didCreate) {
            if (numbers.back() >= 1 && !publishSent) {
                streamID = static_cast<std::uint32_t>(std::min(numbers.back(), 4294967295.0));
                sendPublish();
            }
        } else if (numbers.front() == 1) {
            didCreate = true;
            sendCreateStream();
        }
    }
};

RTMPPublisher::RTMPPublisher(RTMPEndpoint endpoint)
    : endpoint_(std::move(endpoint)), network_(std::make_unique<Network>()),
      impl_(std::make_shared<Impl>(network_->io, endpoint_)) {}

RTMPPublisher::~RTMPPublisher() {
    asio::post(network_->io, [impl = impl_] { impl->close(); });
    // The close holds the last reference: the sockets and the timer go on the network's thread,
    // while the services they belong to still exist.
    impl_.reset();
    network_.reset();  // runs the close and the cancelled handlers, then joins
}

void RTMPPublisher::connect() {
    auto impl = impl_;
    impl->onReady = onReady;
    impl->onFailure = onFailure;
    impl->onBytes = onBytes;
    impl->onDropped = onDropped;
    asio::post(network_->io, [impl] {
        if (!impl->closed) impl->start();
    });
}

void RTMPPublisher::close() {
    asio::post(network_->io, [impl = impl_] { impl->close(); });
}

void RTMPPublisher::sendVideo(std::vector<std::uint8_t> data, std::int64_t timestamp, bool keyframe, bool header) {
    std::vector<std::uint8_t> body {static_cast<std::uint8_t>(keyframe || header ? 0x17 : 0x27),
                                    static_cast<std::uint8_t>(header ? 0 : 1), 0, 0, 0};
    body.insert(body.end(), data.begin(), data.end());
    asio::post(network_->io, [weak = std::weak_ptr<Impl>(impl_), body = std::move(body), timestamp, keyframe, header]() mutable {
        if (auto impl = weak.lock()) impl->media(kVideo, std::move(body), timestamp, keyframe, header);
    });
}

void RTMPPublisher::sendAudio(std::vector<std::uint8_t> data, std::int64_t timestamp, bool header) {
    std::vector<std::uint8_t> body {0xAF, static_cast<std::uint8_t>(header ? 0 : 1)};
    body.insert(body.end(), data.begin(), data.end());
    asio::post(network_->io, [weak = std::weak_ptr<Impl>(impl_), body = std::move(body), timestamp, header]() mutable {
        if (auto impl = weak.lock()) impl->media(kAudio, std::move(body), timestamp, false, header);
    });
}

void RTMPPublisher::post(std::function<void()> step) { asio::post(network_->io, std::move(step)); }

void RTMPPublisher::setDeadline(std::chrono::milliseconds deadline) {
    asio::post(network_->io, [impl = impl_, deadline] { impl->deadlineAfter = deadline; });
}

void RTMPPublisher::setSendLimit(std::size_t bytes) {
    asio::post(network_->io, [impl = impl_, bytes] { impl->sendLimit = bytes; });
}

std::size_t RTMPPublisher::queuedMediaBytes() {
    std::promise<std::size_t> answer;
    auto future = answer.get_future();
    asio::post(network_->io, [impl = impl_, &answer] { answer.set_value(impl->queuedMedia); });
    return future.get();
}

} // namespace korvessa
