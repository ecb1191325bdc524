#pragma once
// The guest service over HTTPS (the studio's HTTPS client: peers verified): the entry request
// the guest repeats until the host admits it, and the network speed test. The service is the
// origin of the setting "korvessa.guest.service.base" (an https address; the host side keeps
// its own path in it), one more trusted authority the setting "korvessa.guest.service.ca": the
// same service the host side speaks to.

#include "Guest/Sources/GuestPhase.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class DispatchQueue;

struct SpeedTestResult {
    double upload = 0;    // bit/s
    double download = 0;  // bit/s
};

// What the guest session asks of the service; answers arrive on the main queue.
class GuestService {
public:
    virtual ~GuestService() = default;
    virtual void requestEntry(const std::string& code, const std::string& name, std::function<void(GuestAnswer)> done) = 0;
    virtual void runSpeedTest(std::function<void(std::optional<SpeedTestResult>)> done) = 0;
};

class HttpsGuestService final : public GuestService {
public:
    static constexpr const char* addressKey = "korvessa.guest.service.base";
    static constexpr const char* authorityKey = "korvessa.guest.service.ca";

    struct Options {
        std::string baseAddress;  // empty: the setting
        std::string caFile;       // one more trusted authority beside the system's; empty: the setting
    };
    HttpsGuestService();
    explicit HttpsGuestService(Options options);
    ~HttpsGuestService() override;

    void requestEntry(const std::string& code, const std::string& name, std::function<void(GuestAnswer)> done) override;
    void runSpeedTest(std::function<void(std::optional<SpeedTestResult>)> done) override;

    // Blocking forms, for the service's own queues and for tests.
    GuestAnswer requestEntryNow(const std::string& code, const std::string& name) const;
    std::optional<SpeedTestResult> speedTestNow() const;

    // The origin as used: "https://host[:port]" of the address (its path dropped), or empty
    // when the setting holds no usable https address.
    std::string baseAddress() const;
    std::string authorityFile() const;

private:
    Options options_;
    std::unique_ptr<DispatchQueue> entryQueue_;
    std::unique_ptr<DispatchQueue> speedQueue_;
};

// The bytes of a main transfer: 2.5 s at the probe's rate, kept within [low, high].
long long speedTestBytes(double probeBitsPerSecond, long long low, long long high);

} // namespace korvessa
