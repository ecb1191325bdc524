#pragma once
// HTTPS requests over libcurl, one blocking exchange per call: https only, the peer's
// certificate verified against the system's trust store and its host name, no redirects
// followed (credentials never travel to another address), a time-out on every request and a
// cancel. Header values and bodies never reach an error's detail or the log.

#include "Platform/Expected.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

struct HttpsRequest {
    std::string method = "GET";  // a bare token: GET, POST, PUT, DELETE...
    std::string url;             // absolute https:// address
    // Sent as given and nothing else beside Host and Content-Length (libcurl's own Accept,
    // Content-Type and Expect are left out).
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // none: no body at all
    std::chrono::milliseconds timeout {10000};  // the whole exchange
    // The longest wait without a byte moving; zero leaves only `timeout`.
    std::chrono::milliseconds stallTimeout {0};
    std::size_t maxResponseBytes = 4u << 20;  // a longer answer fails as "https.tooLarge"
    // A PEM file of one more certificate authority trusted beside the system's (a private
    // server's, or a test's); the peer is verified either way.
    std::string extraCAFile;
};

struct HttpsResponse {
    long status = 0;
    std::string body;
    double seconds = 0;  // from the start of the exchange to the whole answer
};

// Raised from any thread; every exchange given this flag ends soon after with
// "https.cancelled" (within about a second).
class HttpsCancel {
public:
    void cancel() { flag_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return flag_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_ {false};
};

namespace Https {

// Blocks until the answer is whole, the time-out passes or `cancel` is raised; any thread.
// Error codes: "https.address" (not an https address, a bad method or header),
// "https.timedOut", "https.cancelled", "https.tooLarge", "https.transport" (no connection,
// TLS refused, the peer went away).
Expected<HttpsResponse> send(const HttpsRequest& request, const HttpsCancel* cancel = nullptr);

// Starts the exchange on the process's HTTPS queue and returns at once; `done` (may be empty)
// runs on that queue. Exchanges still running when the process exits are cancelled.
void start(HttpsRequest request, std::function<void(Expected<HttpsResponse>)> done = {});

// The text with every byte outside the unreserved set (letters, digits, "-._~") written as
// %XX: safe as one path segment or query value, whatever the text holds.
std::string percentEncode(const std::string& text);

} // namespace Https

} // namespace korvessa
