#include "Support/GuestServiceFixture.hpp"

#include "Platform/HttpsClient.hpp"
#include "Support/TestEnvironment.hpp"

#include <fstream>

namespace korvessa::test {

GuestServiceFixture::GuestServiceFixture(int maxRooms, bool privateNetwork) {
    PrivateJanus::Options options;
    options.stringIds = true;
    options.privateNetwork = privateNetwork;
    janus_ = std::make_unique<PrivateJanus>(options);
    if (!janus_->start()) {
        error_ = janus_->error();
        return;
    }
    const auto logs = makeTempDir("guest-service-log") / "requests.log";
    server_ = std::make_unique<LoopbackTls>("Tests/Support/guest_service.py",
                                            std::vector<std::string> {logs.string(), janus_->wsURL(), credentials,
                                                                      std::to_string(maxRooms)});
    logPath_ = logs;
}

GuestServiceFixture::~GuestServiceFixture() = default;

bool GuestServiceFixture::ok() const { return janus_ && janus_->running() && server_ && server_->ok(); }

std::string GuestServiceFixture::error() const {
    if (!error_.empty()) return error_;
    return server_ ? server_->error() : std::string("not started");
}

void GuestServiceFixture::script(const nlohmann::json& answers) {
    HttpsRequest r;
    r.method = "POST";
    r.url = base() + "/_fixture/answers";
    r.body = answers.dump();
    r.extraCAFile = caFile();
    Https::send(r);
}

std::vector<nlohmann::json> GuestServiceFixture::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);)
        if (auto entry = nlohmann::json::parse(line, nullptr, false); entry.is_object()) out.push_back(std::move(entry));
    return out;
}

std::vector<std::string> GuestServiceFixture::janusRooms() const {
    HttpsRequest r;
    r.url = base() + "/_fixture/rooms";
    r.extraCAFile = caFile();
    const auto answer = Https::send(r);
    if (!answer) return {};
    const auto json = nlohmann::json::parse(answer->body, nullptr, false);
    if (!json.is_object() || !json.contains("rooms")) return {};
    return json["rooms"].get<std::vector<std::string>>();
}

std::pair<long, nlohmann::json> GuestServiceFixture::join(const std::string& code, const std::string& name,
                                                          const std::string& gid) const {
    HttpsRequest r;
    r.method = "POST";
    r.url = base() + "/api/korvessa/guest/join";
    r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    r.body = nlohmann::json {{"code", code}, {"name", name}, {"gid", gid}}.dump();
    r.timeout = std::chrono::seconds(15);
    r.extraCAFile = caFile();
    const auto answer = Https::send(r);
    if (!answer) return {0, nullptr};
    return {answer->status, nlohmann::json::parse(answer->body, nullptr, false)};
}

} // namespace korvessa::test
