#pragma once
// A private nginx with the RTMP module for the streaming tests: loopback only, free ports, its
// own configuration and folders under a temporary root. It records what is published and can
// refuse publishing through an on_publish check answered 403, and put TLS in front of itself.

#include "Platform/ChildProcess.hpp"
#include "Support/LoopbackPorts.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace korvessa::test {

class NginxRtmp {
public:
    struct Options {
        bool refusePublish = false;
        bool tls = false;  // a TLS listener for "localhost" in front of the RTMP one
    };

    // None (with the reason) when nginx or its modules are missing or it does not come up.
    static std::unique_ptr<NginxRtmp> start(const Options& options, std::string* why = nullptr);
    ~NginxRtmp();

    int rtmpPort() const { return rtmpPort_; }
    int tlsPort() const { return tlsPort_; }
    std::filesystem::path recording(const std::string& streamName) const { return root_ / "rec" / (streamName + ".flv"); }
    // The certificate authority that signed the TLS listener's certificate.
    std::filesystem::path authority() const { return root_ / "ca.pem"; }
    std::string errorLog() const;

private:
    NginxRtmp() = default;
    std::filesystem::path root_;
    int rtmpPort_ = 0, httpPort_ = 0, tlsPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace korvessa::test
