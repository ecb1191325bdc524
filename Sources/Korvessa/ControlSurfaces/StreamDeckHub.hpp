#pragma once
// The studio's end of the Stream Deck plug-in: an HTTP server on 127.0.0.1 (the first free port
// of 18740..18749) that answers GET /v1/state and POST /v1/command for a bearer token (in the
// Authorization header only), and the handshake file that tells the plug-in the port and the
// token. Before the plug-in sends the token it asks GET /v1/hello with a fresh challenge, which
// only a server that knows the token can answer: whatever else took a port it tries never
// learns the token. Requests are read on the server's own thread; the state and the commands
// are taken on the main thread.

#include "KorvessaCore/Remote/StreamDeckWire.hpp"
#include "Platform/LoopbackHTTP.hpp"
#include "Platform/Signal.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvessa {

class StreamDeckHub {
public:
    static constexpr std::uint16_t firstPort = 18740;
    static constexpr std::uint16_t lastPort = 18749;
    // Beyond these a request is answered 400 "bad request".
    static constexpr std::size_t maxHeadBytes = 16 * 1024;
    static constexpr std::size_t maxBodyBytes = 64 * 1024;
    // Where the token is kept (keychain item; the older settings key of the same name is moved).
    static constexpr const char* tokenName = "korvessa.streamdeck.token";

    explicit StreamDeckHub(std::uint16_t first = firstPort, std::uint16_t last = lastPort);
    // Stops first.
    ~StreamDeckHub();
    StreamDeckHub(const StreamDeckHub&) = delete;
    StreamDeckHub& operator=(const StreamDeckHub&) = delete;

    // What the plug-in's requests ask of the studio, on the main thread.
    class Studio {
    public:
        virtual ~Studio() = default;
        virtual StreamDeckReply command(const StreamDeckCommand& command) = 0;
        virtual StreamDeckState state() = 0;
    };
    // Before start(). None: the state is empty and every command is answered "not ready".
    void setStudio(std::unique_ptr<Studio> studio) { studio_ = std::move(studio); }
    // After each request that carried the token; main thread.
    Signal<> onStatus;

    // Main thread. Binds the first free port from the first one (tracing each failure), writes
    // the handshake file; false when no port was free.
    bool start();
    // Main thread. Closes the listener and removes the handshake file.
    void stop();
    // 0 while not listening.
    std::uint16_t port() const;
    // The last request that carried the token; the epoch before any.
    std::chrono::system_clock::time_point lastSeen() const;

    // The token: the keychain's when it has 16 or more characters, else the older setting's
    // (moved into the keychain), else a new one of 32 hexadecimal digits stored there.
    static std::string token();
    // "streamdeck.json" in the private runtime folder: {"port", "token", "pid"}, mode 0600.
    static std::filesystem::path handshakeFile();

    // The header of the plug-in's challenge, and the studio's answer to it on `port`: HMAC-SHA-256
    // keyed with the token over "korvessa.streamdeck|<port>|<challenge>", 64 hex digits. The port
    // is in it so that a server on another port cannot pass the studio's answer on as its own.
    static constexpr const char* challengeHeader = "x-korvessa-challenge";
    static std::string proof(std::string_view token, std::uint16_t port, std::string_view challenge);

    // The answer to the bytes read so far on one connection (any thread).
    LoopbackHTTPServer::Answer answer(std::string_view received);

private:
    struct Shared;
    std::string route(const LoopbackRequest& request);
    void writeHandshake();
    void closeListener();

    std::uint16_t first_, last_;
    std::unique_ptr<Studio> studio_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<LoopbackHTTPServer> server_;
};

} // namespace korvessa
