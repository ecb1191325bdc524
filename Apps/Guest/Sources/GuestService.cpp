#include "Guest/Sources/GuestService.hpp"

#include "Guest/Sources/JoinCode.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace korvessa {

std::string_view phaseName(GuestPhase phase) {
    static constexpr std::string_view names[] = {"idle",   "waiting", "connecting", "live",     "reconnecting",
                                                 "denied", "banned",  "kicked",     "closed",   "notFound",
                                                 "busy",   "noAccess", "failed"};
    return names[static_cast<int>(phase)];
}

GuestAnswer entryAnswerFor(long status, std::string_view body) {
    if (status <= 0) return GuestAnswer::retryAnswer(true);
    nlohmann::json object = nlohmann::json::parse(body, nullptr, false);
    const bool isObject = !object.is_discarded() && object.is_object();
    switch (status) {
    case 200: return isObject ? GuestAnswer::roomAnswer(std::move(object)) : GuestAnswer::endAnswer(GuestPhase::failed);
    case 202: return GuestAnswer::retryAnswer(false);
    case 403: {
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

long long speedTestBytes(double probeBitsPerSecond, long long low, long long high) {
    const double bytes = std::trunc(probeBitsPerSecond * 2.5 / 8.0);
    if (!(bytes >= double(low))) return low;
    if (bytes > double(high)) return high;
    return static_cast<long long>(bytes);
}

namespace {

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t discard(char*, size_t size, size_t count, void* user) {
    *static_cast<std::size_t*>(user) += size * count;
    return size * count;
}

struct Exchange {
    long status = 0;  // 0: the transport failed
    std::string body;
    std::size_t received = 0;
    double seconds = 0;
};

struct RequestShape {
    std::string url;
    const std::string* body = nullptr;  // POST when set
    const char* contentType = nullptr;
    long connectTimeout = 15;
    long totalTimeout = 15;
    bool keepBody = true;
};

Exchange perform(const RequestShape& shape, const std::string& caFile) {
    initialiseCurl();
    Exchange out;
    CURL* curl = curl_easy_init();
    if (!curl) return out;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/json");
    if (shape.contentType) headers = curl_slist_append(headers, (std::string("Content-Type: ") + shape.contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, shape.url.c_str());
    // Only https, no redirects: the service's answers are read as they come.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, shape.connectTimeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, shape.totalTimeout);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (shape.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, shape.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(shape.body->size()));
    }
    if (shape.keepBody) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.received);
    }
    const auto start = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    if (shape.keepBody) out.received = out.body.size();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
}

std::optional<double> downloadRate(const std::string& base, long long bytes, const std::string& caFile) {
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    RequestShape shape;
    shape.url = base + "/down?bytes=" + std::to_string(bytes) + "&t=" + std::to_string(now);
    shape.connectTimeout = 8;
    shape.totalTimeout = 15;
    shape.keepBody = false;
    const Exchange answer = perform(shape, caFile);
    if (answer.status != 200 || answer.received == 0) return std::nullopt;
    return double(answer.received) * 8.0 / std::max(answer.seconds, 0.01);
}

std::optional<double> uploadRate(const std::string& base, long long bytes, const std::string& caFile) {
    const std::string body(static_cast<std::size_t>(bytes), '\x5A');
    RequestShape shape;
    shape.url = base + "/up";
    shape.body = &body;
    shape.contentType = "application/octet-stream";
    shape.connectTimeout = 8;
    shape.totalTimeout = 15;
    shape.keepBody = false;
    const Exchange answer = perform(shape, caFile);
    if (answer.status != 200) return std::nullopt;
    return double(bytes) * 8.0 / std::max(answer.seconds, 0.01);
}

} // namespace

HttpsGuestService::HttpsGuestService() : HttpsGuestService(Options {}) {}

HttpsGuestService::HttpsGuestService(Options options)
    : options_(std::move(options)),
      entryQueue_(std::make_unique<DispatchQueue>("korvessa.guest.entry")),
      speedQueue_(std::make_unique<DispatchQueue>("korvessa.guest.speedtest", QoS::utility)) {}

HttpsGuestService::~HttpsGuestService() = default;

std::string HttpsGuestService::baseAddress() const {
    std::string address = options_.baseAddress;
    if (address.empty()) address = UserDefaults::standard().string(addressKey).value_or("");
    while (!address.empty() && address.back() == '/') address.pop_back();
    constexpr std::string_view scheme = "https://";
    if (address.size() <= scheme.size() || address.compare(0, scheme.size(), scheme) != 0) return {};
    // An origin only: no path, query, user part or white space that would change the request.
    for (std::size_t i = scheme.size(); i < address.size(); ++i) {
        const char c = address[i];
        if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' || static_cast<unsigned char>(c) <= ' ') return {};
    }
    return address;
}

GuestAnswer HttpsGuestService::requestEntryNow(const std::string& code, const std::string& name) const {
    const std::string base = baseAddress();
    if (base.empty()) return GuestAnswer::endAnswer(GuestPhase::failed);
    const nlohmann::json request {{"code", code}, {"name", name}, {"gid", JoinCode::deviceID()}};
    const std::string body = request.dump();
    RequestShape shape;
    shape.url = base + "/api/korvessa/guest/join";
    shape.body = &body;
    shape.contentType = "application/json";
    const Exchange answer = perform(shape, options_.caFile);
    return entryAnswerFor(answer.status, answer.body);
}

std::optional<SpeedTestResult> HttpsGuestService::speedTestNow() const {
    const std::string root = baseAddress();
    if (root.empty()) return std::nullopt;
    const std::string base = root + "/api/korvessa/speedtest";
    const auto probeDown = downloadRate(base, 600'000, options_.caFile);
    if (!probeDown) return std::nullopt;
    const auto mainDown = downloadRate(base, speedTestBytes(*probeDown, 1'000'000, 16'000'000), options_.caFile);
    const auto probeUp = uploadRate(base, 300'000, options_.caFile);
    if (!probeUp) return std::nullopt;
    const auto mainUp = uploadRate(base, speedTestBytes(*probeUp, 500'000, 8'000'000), options_.caFile);
    return SpeedTestResult {mainUp.value_or(*probeUp), mainDown.value_or(*probeDown)};
}

void HttpsGuestService::requestEntry(const std::string& code, const std::string& name,
                                     std::function<void(GuestAnswer)> done) {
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
