#include "Platform/HttpsClient.hpp"

#include "Platform/DispatchQueue.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace korvessa::Https {

namespace {

struct Transfer {
    std::string body;
    std::size_t limit = 0;
    bool overLimit = false;
    const HttpsCancel* cancel = nullptr;
};

std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->limit) {
        transfer->overLimit = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<Transfer*>(user);
    return transfer->cancel && transfer->cancel->cancelled() ? 1 : 0;
}

// ASCII only, whatever the process's locale says.
bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isToken(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '#' || c == '$' || c == '%'
            || c == '&' || c == '\'' || c == '*' || c == '+' || c == '^' || c == '`' || c == '|' || c == '~';
    });
}

bool isHeaderValue(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c == '\r' || c == '\n' || c == 0; });
}

bool isHttps(const std::string& url) {
    if (url.size() < 9) return false;
    std::string scheme = url.substr(0, 8);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https://";
}

Error failure(const char* code, std::string detail) { return Error {code, std::move(detail)}; }

struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

struct Easy {
    CURL* curl = curl_easy_init();
    ~Easy() {
        if (curl) curl_easy_cleanup(curl);
    }
};

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool named(const HttpsRequest& request, const char* name) {
    return std::any_of(request.headers.begin(), request.headers.end(), [name](const auto& header) {
        return std::equal(header.first.begin(), header.first.end(), name, name + std::char_traits<char>::length(name),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    });
}

} // namespace

Expected<HttpsResponse> send(const HttpsRequest& request, const HttpsCancel* cancel) {
    if (!isHttps(request.url)) return failure("https.address", "not an https address");
    if (!isToken(request.method)) return failure("https.address", "not a method");
    for (const auto& [name, value] : request.headers)
        if (!isToken(name) || !isHeaderValue(value)) return failure("https.address", "a header that cannot be sent");
    if (cancel && cancel->cancelled()) return failure("https.cancelled", "cancelled before it started");

    initialiseOnce();
    Easy easy;
    if (!easy.curl) return failure("https.transport", "no curl handle");
    CURL* curl = easy.curl;
    Transfer transfer;
    transfer.limit = request.maxResponseBytes;
    transfer.cancel = cancel;
    char error[CURL_ERROR_SIZE] = {};

    Headers headers;
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
    // libcurl's own defaults would reach the peer as if the caller had sent them.
    for (const char* own : {"Accept", "Content-Type", "Expect"})
        if (!named(request, own)) headers.add(std::string(own) + ":");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.extraCAFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.extraCAFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
    if (request.stallTimeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, request.stallTimeout.count() / 1000)));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        } else if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        std::string detail = curl_easy_strerror(code);
        if (error[0]) detail += std::string(": ") + error;
        switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return failure("https.timedOut", detail);
        case CURLE_ABORTED_BY_CALLBACK: return failure("https.cancelled", detail);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return failure("https.address", detail);
        case CURLE_WRITE_ERROR:
            if (transfer.overLimit) return failure("https.tooLarge", "the answer is longer than allowed");
            [[fallthrough]];
        default: return failure("https.transport", detail);
        }
    }
    HttpsResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t micros = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &micros);
    response.seconds = static_cast<double>(micros) / 1e6;
    response.body = std::move(transfer.body);
    return response;
}

namespace {

// The queue of started exchanges, cancelled when the process ends.
struct Background {
    HttpsCancel cancel;
    DispatchQueue queue {"korvessa.https", QoS::utility};
    ~Background() { cancel.cancel(); }
};

Background& background() {
    static Background shared;
    return shared;
}

} // namespace

void start(HttpsRequest request, std::function<void(Expected<HttpsResponse>)> done) {
    Background& shared = background();
    shared.queue.async([request = std::move(request), done = std::move(done), &shared] {
        auto result = send(request, &shared.cancel);
        if (done) done(std::move(result));
    });
}

std::string percentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace korvessa::Https
