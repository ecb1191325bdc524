/*
 * Talks to the guest service over HTTPS and turns its replies into answers the session can act on.
 * The asynchronous calls run the blocking forms on one queue for entry and another for speed
 * tests, then deliver the result on the main queue. Both forms take the origin from baseAddress()
 * and the extra authority from authorityFile() at the time of the call, and send through
 * perform(). Transport failures do not throw here: they travel as status 0 and become a retry for
 * entry, or an empty rate in a speed test.
 */
#include "Guest/Sources/GuestService.hpp"

#include "Guest/Sources/JoinCode.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HttpsClient.hpp"
#include "Platform/UserDefaults.hpp"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

namespace korvessa {

// The table is indexed by the enum's value, so its order must match GuestPhase: connecting is 2
// and names[2] is "connecting". A new phase needs its name at the same position.
std::string_view phaseName(GuestPhase phase) {
    static constexpr std::string_view names[] = {"idle",   "waiting", "connecting", "live",     "reconnecting",
                                                 "denied", "banned",  "kicked",     "closed",   "notFound",
                                                 "busy",   "noAccess", "failed"};
    return names[static_cast<int>(phase)];
}

// A retry answer means the request may be repeated, an end answer is final. No HTTP answer, 202
// and 500 to 599 give a retry; other codes end the visit request, except a 200 that carries an
// object.
GuestAnswer entryAnswerFor(long status, std::string_view body) {
    if (status <= 0) return GuestAnswer::retryAnswer(true);
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
    // throw, and isObject is then false.
    nlohmann::json object = nlohmann::json::parse(body, nullptr, false);
    const bool isObject = !object.is_discarded() && object.is_object();
    switch (status) {
    case 200: return isObject ? GuestAnswer::roomAnswer(std::move(object)) : GuestAnswer::endAnswer(GuestPhase::failed);
    case 202: return GuestAnswer::retryAnswer(false);
    case 403: {
        // The type is checked before get<std::string>(), which throws on a value that is not a
        // string. A 403 without a readable reason counts as denied.
        const bool banned = isObject && object.contains("error") && object["error"].is_string() &&
                            object["error"].get<std::string>() == "banned";
        return GuestAnswer::endAnswer(banned ? GuestPhase::banned : GuestPhase::denied);
    }
    case 404: return GuestAnswer::endAnswer(GuestPhase::notFound);
    case 429: return GuestAnswer::endAnswer(GuestPhase::busy);
    default: break;
    }
    if (status >= 500 && status <= 599) return GuestAnswer::retryAnswer(true);
    return GuestAnswer::endAnswer(GuestPhase::failed);
}

// At a probe rate of 40,000,000 bit/s this gives 40,000,000 * 2.5 / 8 = 12,500,000 bytes, which
// lies within 1,000,000 to 16,000,000 and is used as it is.
long long speedTestBytes(double probeBitsPerSecond, long long low, long long high) {
    const double bytes = std::trunc(probeBitsPerSecond * 2.5 / 8.0);
    // Written as a negated comparison so that NaN also yields `low`. Both bounds are tested before
    // the cast, because converting a double outside the range of long long is undefined.
    if (!(bytes >= double(low))) return low;
    if (bytes > double(high)) return high;
    return static_cast<long long>(bytes);
}

namespace {

struct Exchange {
    long status = 0;  // 0: no HTTP answer (transport, time-out, refused certificate)
    std::string body;
    double seconds = 0;
};

// One exchange through the studio's HTTPS client (https only, peers verified, no redirects).
Exchange perform(const char* method, const std::string& url, std::optional<std::string> body, const char* contentType,
                 std::chrono::milliseconds timeout, std::size_t maxBytes, const std::string& caFile) {
    HttpsRequest request;
    request.method = method;
    request.url = url;
    request.headers.push_back({"Accept", "application/json"});
    if (contentType) request.headers.push_back({"Content-Type", contentType});
    request.body = std::move(body);
    request.timeout = timeout;
    request.maxResponseBytes = maxBytes;
    request.stallTimeout = std::chrono::seconds(8);
    request.extraCAFile = caFile;
    auto answer = Https::send(request);
    // The default Exchange has status 0, which entryAnswerFor() reads as unreachable and the rate
    // functions as no result.
    if (!answer) return {};
    return {answer->status, std::move(answer->body), answer->seconds};
}

std::optional<double> downloadRate(const std::string& base, long long bytes, const std::string& caFile) {
    // The time in the query makes the address differ from one run to the next, so a cache does not
    // answer in place of the service.
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    // The limit leaves 1 MiB above the size asked for: a probe of 600,000 bytes accepts up to
    // 1,648,576.
    const Exchange answer = perform("GET", base + "/down?bytes=" + std::to_string(bytes) + "&t=" + std::to_string(now),
                                    std::nullopt, nullptr, std::chrono::seconds(15), std::size_t(bytes) + (1u << 20), caFile);
    if (answer.status != 200 || answer.body.empty()) return std::nullopt;
    // Counts the bytes that arrived, not those asked for: 600,000 bytes in 0.5 s are 9,600,000
    // bit/s. The floor of 0.01 s keeps a tiny or zero duration from giving an absurd or infinite
    // rate.
    return double(answer.body.size()) * 8.0 / std::max(answer.seconds, 0.01);
}

std::optional<double> uploadRate(const std::string& base, long long bytes, const std::string& caFile) {
    const Exchange answer = perform("POST", base + "/up", std::string(static_cast<std::size_t>(bytes), '\x5A'),
                                    "application/octet-stream", std::chrono::seconds(15), 1u << 20, caFile);
    if (answer.status != 200) return std::nullopt;
    return double(bytes) * 8.0 / std::max(answer.seconds, 0.01);
}

} // namespace

HttpsGuestService::HttpsGuestService() : HttpsGuestService(Options {}) {}

// With a queue of its own, a slow speed test does not hold up entry requests. The queues are
// declared after options_ and so destroyed before it, since queued work reads the options.
HttpsGuestService::HttpsGuestService(Options options)
    : options_(std::move(options)),
      entryQueue_(std::make_unique<DispatchQueue>("korvessa.guest.entry")),
      speedQueue_(std::make_unique<DispatchQueue>("korvessa.guest.speedtest", QoS::utility)) {}

HttpsGuestService::~HttpsGuestService() = default;

std::string HttpsGuestService::baseAddress() const {
    std::string address = options_.baseAddress;
    if (address.empty()) address = UserDefaults::standard().string(addressKey).value_or("");
    constexpr std::string_view scheme = "https://";
    if (address.compare(0, scheme.size(), scheme) != 0) return {};
    // The host side keeps its room service's path in the same setting: only the origin counts
    // here, and a user part or white space in it would change where the request goes.
    std::size_t end = scheme.size();
    while (end < address.size() && address[end] != '/' && address[end] != '?' && address[end] != '#') {
        const char c = address[end];
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // white space. The comparison covers control characters too.
        if (c == '@' || c == '\\' || static_cast<unsigned char>(c) <= ' ') return {};
        ++end;
    }
    if (end == scheme.size()) return {};
    return address.substr(0, end);
}

std::string HttpsGuestService::authorityFile() const {
    if (!options_.caFile.empty()) return options_.caFile;
    return UserDefaults::standard().string(authorityKey).value_or("");
}

GuestAnswer HttpsGuestService::requestEntryNow(const std::string& code, const std::string& name) const {
    const std::string base = baseAddress();
    // Without a usable address a retry could not succeed, so the answer is final.
    if (base.empty()) return GuestAnswer::endAnswer(GuestPhase::failed);
    const nlohmann::json request {{"code", code}, {"name", name}, {"gid", JoinCode::deviceID()}};
    const Exchange answer = perform("POST", base + "/api/korvessa/guest/join", request.dump(), "application/json",
                                    std::chrono::seconds(15), 4u << 20, authorityFile());
    return entryAnswerFor(answer.status, answer.body);
}

// Each direction runs a small probe first, whose rate sets the size of the main transfer:
// 8,000,000 bit/s down leads to 2,500,000 bytes. A failed probe ends the test without a result,
// while a failed main transfer falls back to the probe's rate. The transfers run one after
// another, so they do not share the line.
std::optional<SpeedTestResult> HttpsGuestService::speedTestNow() const {
    const std::string root = baseAddress();
    if (root.empty()) return std::nullopt;
    const std::string base = root + "/api/korvessa/speedtest";
    const std::string caFile = authorityFile();
    const auto probeDown = downloadRate(base, 600'000, caFile);
    if (!probeDown) return std::nullopt;
    const auto mainDown = downloadRate(base, speedTestBytes(*probeDown, 1'000'000, 16'000'000), caFile);
    const auto probeUp = uploadRate(base, 300'000, caFile);
    if (!probeUp) return std::nullopt;
    const auto mainUp = uploadRate(base, speedTestBytes(*probeUp, 500'000, 8'000'000), caFile);
    return SpeedTestResult {mainUp.value_or(*probeUp), mainDown.value_or(*probeDown)};
}

void HttpsGuestService::requestEntry(const std::string& code, const std::string& name,
                                     std::function<void(GuestAnswer)> done) {
    // Code and name are copied into the task because the caller's references may be gone when it
    // runs.
    entryQueue_->async([this, code, name, done = std::move(done)] {
        GuestAnswer answer = requestEntryNow(code, name);
        DispatchQueue::main().async([done, answer = std::move(answer)] { done(answer); });
    });
}

void HttpsGuestService::runSpeedTest(std::function<void(std::optional<SpeedTestResult>)> done) {
    speedQueue_->async([this, done = std::move(done)] {
        auto result = speedTestNow();
        DispatchQueue::main().async([done, result] { done(result); });
    });
}

} // namespace korvessa
