#include "Korvessa/Guests/SpeedTest.hpp"

#include <algorithm>
#include <chrono>

namespace korvessa {

namespace {

using namespace std::chrono_literals;

struct Probe {
    const GuestServiceEndpoint& endpoint;
    const HttpsCancel* cancel;
    const SpeedTest::Sender& sender;

    std::string base() const {
        std::string b = endpoint.speedTestBase;
        while (!b.empty() && b.back() == '/') b.pop_back();
        return b;
    }
    HttpsRequest request(const char* method, std::string url) const {
        HttpsRequest r;
        r.method = method;
        r.url = std::move(url);
        r.timeout = 15s;      // one whole transfer
        r.stallTimeout = 8s;  // the longest wait without data
        r.extraCAFile = endpoint.extraCAFile;
        return r;
    }
    Expected<HttpsResponse> send(const HttpsRequest& r) const { return sender ? sender(r) : Https::send(r, cancel); }

    // Timed by the exchange itself, from its start to the whole answer.
    std::optional<double> download(std::int64_t count) const {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        HttpsRequest r = request("GET", base() + "/down?bytes=" + std::to_string(count) + "&t=" + std::to_string(now));
        r.headers = {{"Accept", "application/json"}};
        r.maxResponseBytes = static_cast<std::size_t>(count) + (1u << 20);
        const auto answer = send(r);
        if (!answer || answer->status != 200 || answer->body.empty()) return std::nullopt;
        return SpeedTest::rate(answer->body.size(), answer->seconds);
    }
    std::optional<double> upload(std::int64_t count) const {
        HttpsRequest r = request("POST", base() + "/up");
        r.headers = {{"Content-Type", "application/octet-stream"}, {"Accept", "application/json"}};
        r.body = std::string(static_cast<std::size_t>(count), '\x5A');
        const auto answer = send(r);
        if (!answer || answer->status != 200) return std::nullopt;
        return SpeedTest::rate(static_cast<std::size_t>(count), answer->seconds);
    }
};

std::int64_t sized(double bitsPerSecond, std::int64_t floor, std::int64_t ceiling) {
    const double bytes = bitsPerSecond * 2.5 / 8;
    if (!(bytes < static_cast<double>(ceiling))) return ceiling;  // also NaN and infinity
    return std::clamp(static_cast<std::int64_t>(bytes), floor, ceiling);
}

} // namespace

std::int64_t SpeedTest::secondDownloadBytes(double first) { return sized(first, 1'000'000, 16'000'000); }
std::int64_t SpeedTest::secondUploadBytes(double first) { return sized(first, 500'000, 8'000'000); }

double SpeedTest::rate(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) * 8 / std::max(seconds, 0.01);
}

std::optional<SpeedTest::Result> SpeedTest::run(const GuestServiceEndpoint& endpoint, const HttpsCancel* cancel,
                                                const Sender& sender) {
    const Probe probe {endpoint, cancel, sender};
    const auto d1 = probe.download(600'000);
    if (!d1) return std::nullopt;
    const auto d2 = probe.download(secondDownloadBytes(*d1));
    const auto u1 = probe.upload(300'000);
    if (!u1) return std::nullopt;
    const auto u2 = probe.upload(secondUploadBytes(*u1));
    return Result {u2.value_or(*u1), d2.value_or(*d1)};
}

} // namespace korvessa
