#pragma once
// A scripted RTMP server for the publisher and session tests: one accepted connection, driven
// step by step from the test thread, for what no real ingest server can be made to send.

#include "KorvessaCore/Streaming/AMFCursor.hpp"
#include "KorvessaCore/Streaming/RTMPChunkStream.hpp"
#include "KorvessaCore/Streaming/RTMPEndpoint.hpp"
#include "Platform/UniqueFd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace korvessa::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes status(const std::string& name, double transaction, const std::string& level, const std::string& code) {
    // The object carries a number whose bytes are not UTF-8, as real servers' client ids are.
    return concat({AMFCursor::string(name), AMFCursor::number(transaction), {0x05},
                   AMFCursor::object({{"level", AMFValue::makeString(level)},
                                      {"code", AMFValue::makeString(code)},
                                      {"clientid", AMFValue::makeNumber(1.5)}})});
}

class ScriptedServer {
public:
    explicit ScriptedServer(int receiveBuffer = 0) {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (receiveBuffer > 0)
            ::setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 1);
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }

    RTMPEndpoint endpoint() const { return RTMPEndpoint::parse("rtmp://127.0.0.1:" + std::to_string(port_) + "/live", "key"); }

    bool accept() {
        pollfd p {listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        peer_ = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return peer_.valid();
    }

    bool readable(std::chrono::milliseconds wait) {
        pollfd p {peer_.get(), POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
    }

    Bytes read(std::size_t count) {
        Bytes out;
        while (out.size() < count) {
            if (!readable(5s)) break;
            std::uint8_t buffer[65536];
            const ssize_t n = ::recv(peer_.get(), buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    void write(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(peer_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
        written_ += bytes.size();
    }

    void message(std::uint32_t csid, std::uint8_t type, std::uint32_t stream, const Bytes& payload) {
        for (const auto& chunk : RTMPChunkStream::chunks(csid, type, stream, 0, payload, 128)) write(chunk);
    }

    std::optional<RTMPChunkStream::Message> next(std::chrono::milliseconds wait = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto chunk = reader_.nextChunk();
            if (chunk.outcome == RTMPChunkStream::Outcome::message) {
                if (chunk.message.type == 1) reader_.setInChunk(readBE32(chunk.message.payload));
                return chunk.message;
            }
            if (chunk.outcome == RTMPChunkStream::Outcome::partial) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !readable(left)) return std::nullopt;
            std::uint8_t buffer[65536];
            const ssize_t n = ::recv(peer_.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            reader_.receive({buffer, static_cast<std::size_t>(n)});
        }
    }

    // The handshake and the publisher's opening messages, up to its `connect`.
    bool greet() {
        if (!accept()) return false;
        const Bytes c0c1 = read(1537);
        if (c0c1.size() != 1537 || c0c1[0] != 3) return false;
        s1_.resize(1536);
        std::mt19937 random(7);
        for (auto& b : s1_) b = static_cast<std::uint8_t>(random());
        write(concat({{0x03}, s1_, Bytes(c0c1.begin() + 1, c0c1.end())}));
        if (read(1536) != s1_) return false;
        for (std::uint8_t type : {1, 5, 20}) {
            auto m = next();
            if (!m || m->type != type) return false;
        }
        return true;
    }

    // connect -> createStream -> publish, answered as a server that accepts them.
    bool acceptPublish() {
        message(3, 20, 0, status("_result", 1, "status", "NetConnection.Connect.Success"));
        auto create = next();
        if (!create || create->type != 20 || AMFCursor(create->payload).string(0) != "createStream") return false;
        message(3, 20, 0, concat({AMFCursor::string("_result"), AMFCursor::number(2), {0x05}, AMFCursor::number(1)}));
        auto publish = next();
        return publish && publish->csid == 8 && publish->streamID == 1;
    }

    std::size_t written() const { return written_; }
    const Bytes& s1() const { return s1_; }
    static std::uint32_t readBE32(const Bytes& p) {
        return p.size() < 4 ? 0 : (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }

private:
    UniqueFd listener_, peer_;
    int port_ = 0;
    RTMPChunkStream reader_;
    Bytes s1_;
    std::size_t written_ = 0;
};

} // namespace korvessa::test
