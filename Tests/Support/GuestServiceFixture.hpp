#pragma once
// The outside guest service for tests: a private Janus gateway (string room ids) and, in front
// of it, the python3 service of guest_service.py on loopback TLS behind a test authority. The
// host's room service lives at hostBase(), the guests' join at base() + "/api/korvessa/guest/join",
// the speed test at speedTestBase(). Every request it serves is in requests(), in order.

#include "Support/LoopbackTls.hpp"
#include "Support/PrivateJanus.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

class GuestServiceFixture {
public:
    // `privateNetwork`: the gateway in a network namespace of its own, so media flows (needs root).
    explicit GuestServiceFixture(int maxRooms = 4, bool privateNetwork = false);
    ~GuestServiceFixture();

    bool ok() const;
    std::string error() const;

    std::string base() const { return server_->base(); }
    std::string hostBase() const { return base() + "/api/korvessa/host"; }
    std::string speedTestBase() const { return base() + "/api/korvessa/speedtest"; }
    std::string caFile() const { return server_->caFile(); }
    static constexpr const char* credentials = "test-credentials-7f3a";

    // The next requests get these answers ({"status": n, "body": text or JSON}), in order.
    void script(const nlohmann::json& answers);
    // Every request served so far: method, path, headers ([name, value] pairs), body.
    std::vector<nlohmann::json> requests() const;
    // The rooms the gateway holds now.
    std::vector<std::string> janusRooms() const;
    const PrivateJanus& janus() const { return *janus_; }
    PrivateJanus& janus() { return *janus_; }
    // A guest's join request as the guest client sends it: the status and the answer.
    std::pair<long, nlohmann::json> join(const std::string& code, const std::string& name, const std::string& gid) const;

private:
    std::unique_ptr<PrivateJanus> janus_;
    std::unique_ptr<LoopbackTls> server_;
    std::filesystem::path logPath_;
    std::string error_;
};

} // namespace korvessa::test
