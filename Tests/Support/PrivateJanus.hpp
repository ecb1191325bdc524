#pragma once
// A private Janus gateway for one test: its own config folder, the WebSocket transport on a
// free loopback port (and a TLS port with a self-signed certificate when asked), the video
// room plugin with room 1234 ("h265,h264" video, Opus sound). Stops when it goes.
// Janus gathers no ICE candidates on loopback, so for media it runs in a private network
// namespace with one veth pair (10.77.0.1 on "kvjanus0", the only interface it gathers on, and
// 10.77.0.2 on "kvpeer0"; libnice skips interfaces named "veth...", so neither is); the
// thread that started it joins that namespace too, so the transports and peers it makes
// reach the gateway at 127.0.0.1 and each other over the veth pair.

#include "Platform/ChildProcess.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::test {

class PrivateJanus {
public:
    struct Options {
        bool tls = false;             // also serve wss:// with a certificate nobody trusts
        bool privateNetwork = false;  // run in a network namespace of its own (needs root)
        bool stringIds = false;       // rooms and feeds named by strings ("1234"), as our client sends them
        bool admin = false;           // the admin API on a WebSocket of its own, behind a fresh secret
        int debugLevel = 4;           // 5 adds, among others, a line for each key-frame request relayed
    };
    PrivateJanus();
    explicit PrivateJanus(Options options);
    ~PrivateJanus();
    PrivateJanus(const PrivateJanus&) = delete;
    PrivateJanus& operator=(const PrivateJanus&) = delete;

    // Starts the gateway and waits until its WebSocket port answers. False (with the reason
    // in error()) when it cannot.
    bool start();
    void stop();
    // Kills the gateway as a crash does (its rooms and sessions go with it), keeping its folder,
    // ports and network; startAgain() brings it back at the same address, with only the rooms
    // of its configuration. False (with the reason in error()) when it does not come back.
    void kill();
    bool startAgain();
    bool running() const { return child_ != nullptr; }

    // Private network only: what the peers send to the gateway (packets to kGatewayAddress,
    // which travel over the namespace's loopback) passes a token bucket of this many kbit/s;
    // 0 lifts the limit. False (with the reason in error()) when tc refuses.
    bool limitPeerSending(int kbitPerSecond);
    // Private network only: what the gateway sends over UDP passes a token bucket of this many
    // kbit/s with a queue of queueBytes; a burst that overflows the queue loses packets, and
    // their retransmissions, sent later, get through. 0 lifts the limit.
    bool limitGatewaySending(int kbitPerSecond, int queueBytes);
    // Packets that limit has dropped so far (-1 when unknown).
    long gatewayDrops() const;

    // The local ports of the WebSocket clients connected to the gateway now.
    std::vector<int> clientPorts() const;
    // Cuts those clients' TCP connections from outside (ss -K), as a lost path does; an empty
    // string, else why ss could not.
    std::string cutClients(const std::vector<int>& ports) const;

    // Admin only: the gateway's answer to one admin request (transaction and secret added), or
    // null with the reason in error().
    nlohmann::json adminRequest(nlohmann::json request);
    // Admin only: the gateway's NACK counters summed over the video media of every handle that
    // publishes, or subscribes to, a feed whose display begins with `display` (-1 when the admin
    // API did not answer).
    struct Feedback {
        long nacksReceived = -1;            // from our receivers
        long nacksSent = -1;                // to our publishers
        long retransmissionsReceived = -1;  // from our publishers, on its NACKs
    };
    Feedback feedback(std::string_view display = {});
    // Lines of the gateway's log that hold every one of `texts`.
    std::size_t logLines(std::initializer_list<std::string_view> texts) const;

    // The network namespace it runs in (private network only; empty otherwise).
    const std::string& networkNamespace() const { return namespace_; }
    // The veth address the gateway gathers its candidates on (private network only).
    static constexpr const char* kGatewayAddress = "10.77.0.1";
    std::string wsURL() const;   // ws://127.0.0.1:<port>/
    std::string wssURL() const;  // wss://127.0.0.1:<port>/ (tls only)
    const std::string& error() const { return error_; }
    // A machine that refuses network namespaces cannot host the private gateway at all.
    bool namespacesRefused() const {
        return error_.rfind("ip netns failed: ", 0) == 0 && error_.find("Operation not permitted") != std::string::npos;
    }
    // The gateway's log so far (for failure messages).
    std::string log() const;

private:
    // True once the running gateway listens on all its ports; false when it ended or time ran out.
    bool waitListening(std::chrono::milliseconds limit) const;

    Options options_;
    std::filesystem::path dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    int adminPort_ = 0;
    std::string adminSecret_;
    std::unique_ptr<ChildProcess> child_;
    ChildProcess::Options spawn_;
    std::string error_;
    std::string namespace_;
    int originalNetwork_ = -1;  // the starting thread's own namespace, to go back to
};

} // namespace korvessa::test

// Starts the gateway or ends the test: skipped where namespaces are refused, failed otherwise.
#define KORVESSA_START_JANUS(gateway)                                                                  \
    if (!(gateway).start()) {                                                                          \
        if ((gateway).namespacesRefused())                                                             \
            GTEST_SKIP() << "this machine allows no network namespaces: " << (gateway).error();        \
        FAIL() << (gateway).error();                                                                   \
    }
