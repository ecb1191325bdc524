#include "Support/PrivateJanus.hpp"

#include "Platform/WebSocketClient.hpp"
#include "Support/LoopbackPorts.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"
#include "Support/IpCommand.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <atomic>
#include <csignal>
#include <future>
#include <random>
#include <thread>

namespace korvessa::test {

namespace {

constexpr const char* kModules = "/usr/lib/x86_64-linux-gnu/janus";

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

} // namespace

bool PrivateJanus::limitPeerSending(int kbitPerSecond) {
    if (namespace_.empty()) {
        error_ = "no private network to limit";
        return false;
    }
    const auto tc = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"netns", "exec", namespace_, "tc"});
        return ip(arguments, error_);
    };
    std::string ignored;
    ip({"netns", "exec", namespace_, "tc", "qdisc", "del", "dev", "lo", "root"}, ignored);
    if (kbitPerSecond <= 0)
        return true;
    // Everything else in an unshaped class; packets to the gateway in a class of their own.
    const std::string rate = std::to_string(kbitPerSecond) + "kbit";
    return tc({"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "20"})
        && tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", rate, "ceil", rate})
        && tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", "10gbit", "quantum", "200000"})
        && tc({"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip", "dst",
               std::string(kGatewayAddress) + "/32", "flowid", "1:10"});
}

bool PrivateJanus::limitGatewaySending(int kbitPerSecond, int queueBytes) {
    if (namespace_.empty()) {
        error_ = "no private network to limit";
        return false;
    }
    const auto tc = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"netns", "exec", namespace_, "tc"});
        return ip(arguments, error_);
    };
    std::string ignored;
    ip({"netns", "exec", namespace_, "tc", "qdisc", "del", "dev", "lo", "root"}, ignored);
    if (kbitPerSecond <= 0)
        return true;
    const std::string rate = std::to_string(kbitPerSecond) + "kbit";
    return tc({"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "20"})
        && tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", rate, "ceil", rate})
        && tc({"qdisc", "add", "dev", "lo", "parent", "1:10", "bfifo", "limit", std::to_string(queueBytes)})
        && tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", "10gbit", "quantum", "200000"})
        && tc({"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip", "src",
               std::string(kGatewayAddress) + "/32", "match", "ip", "protocol", "17", "0xff", "flowid", "1:10"});
}

long PrivateJanus::gatewayDrops() const {
    if (namespace_.empty())
        return -1;
    const auto result = ChildProcess::run({"ip", "netns", "exec", namespace_, "tc", "-s", "qdisc", "show", "dev", "lo"}, {},
                                          std::chrono::seconds(30));
    if (!result || result->status != 0)
        return -1;
    // The queue under the limited class: "qdisc bfifo ... Sent <bytes> bytes <n> pkt (dropped <d>, ...".
    const std::size_t queue = result->out.find("qdisc bfifo");
    const std::size_t dropped = queue == std::string::npos ? queue : result->out.find("dropped ", queue);
    return dropped == std::string::npos ? -1 : std::atol(result->out.c_str() + dropped + 8);
}

namespace {
std::vector<std::string> socketTool(const std::string& networkNamespace, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ss");
    if (!networkNamespace.empty())
        arguments.insert(arguments.begin(), {"ip", "netns", "exec", networkNamespace});
    return arguments;
}
} // namespace

std::vector<int> PrivateJanus::clientPorts() const {
    std::vector<int> ports;
    const auto result = ChildProcess::run(
        socketTool(namespace_, {"-Htn", "state", "established", "( dport = :" + std::to_string(port_) + " )"}), {},
        std::chrono::seconds(30));
    if (!result || result->status != 0)
        return ports;
    // "Recv-Q Send-Q Local:Port Peer:Port" per line.
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string received, sent, local;
        if (!(fields >> received >> sent >> local))
            continue;
        const std::size_t colon = local.rfind(':');
        if (colon != std::string::npos)
            ports.push_back(std::atoi(local.c_str() + colon + 1));
    }
    return ports;
}

std::string PrivateJanus::cutClients(const std::vector<int>& ports) const {
    for (const int port : ports) {
        const auto result = ChildProcess::run(
            socketTool(namespace_, {"-K", "-tn", "state", "established", "( sport = :" + std::to_string(port) + " )"}), {},
            std::chrono::seconds(30));
        if (!result || result->status != 0)
            return "ss -K failed: " + (result ? result->err : std::string("could not run ss"));
    }
    return {};
}

PrivateJanus::PrivateJanus() : PrivateJanus(Options{}) {}
PrivateJanus::PrivateJanus(Options options) : options_(options), dir_(makeTempDir("janus")) {}
PrivateJanus::~PrivateJanus() { stop(); }

bool PrivateJanus::start() {
    if (!haveProgram("janus")) {
        error_ = "janus is not installed (scripts/setup installs it)";
        return false;
    }
    const std::string folder = dir_.string();
    if (options_.privateNetwork) {
        static std::atomic<int> counter{0};
        namespace_ = "korvessa-janus-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (!ip({"netns", "add", namespace_}, error_)) {
            namespace_.clear();
            return false;
        }
        const std::string& ns = namespace_;
        if (!ip({"-n", ns, "link", "set", "lo", "up"}, error_)
            || !ip({"-n", ns, "link", "add", "kvjanus0", "type", "veth", "peer", "name", "kvpeer0"}, error_)
            || !ip({"-n", ns, "addr", "add", std::string(kGatewayAddress) + "/24", "dev", "kvjanus0"}, error_)
            || !ip({"-n", ns, "addr", "add", "10.77.0.2/24", "dev", "kvpeer0"}, error_)
            || !ip({"-n", ns, "link", "set", "kvjanus0", "up"}, error_)
            || !ip({"-n", ns, "link", "set", "kvpeer0", "up"}, error_))
            return false;
        const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        originalNetwork_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (target < 0 || originalNetwork_ < 0 || ::setns(target, CLONE_NEWNET) != 0) {
            error_ = "could not enter the network namespace";
            if (target >= 0)
                ::close(target);
            return false;
        }
        ::close(target);
    }
    if (options_.tls) {
        const auto made = ChildProcess::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                             "-subj", "/CN=127.0.0.1", "-keyout", folder + "/key.pem", "-out",
                                             folder + "/cert.pem"});
        if (!made || made->status != 0) {
            error_ = "openssl could not make a certificate";
            return false;
        }
    }
    // A port taken between the probe and the gateway's bind makes it fail: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freeLoopbackPort();
        tlsPort_ = options_.tls ? freeLoopbackPort() : 0;
        adminPort_ = options_.admin ? freeLoopbackPort() : 0;
        if (options_.admin && adminSecret_.empty()) {
            std::random_device random;
            for (int i = 0; i < 4; ++i)
                adminSecret_ += std::to_string(random());
        }
        writeText(dir_ / "janus.jcfg",
                  "general: {\n  configs_folder = \"" + folder + "\"\n  plugins_folder = \"" + kModules
                      + "/plugins\"\n  transports_folder = \"" + kModules + "/transports\"\n  events_folder = \""
                      + kModules + "/events\"\n  loggers_folder = \"" + kModules
                      + "/loggers\"\n" + (options_.privateNetwork ? "  interface = \"" + std::string(kGatewayAddress) + "\"\n" : std::string())
                      + "  debug_level = " + std::to_string(options_.debugLevel) + "\n  admin_secret = \"" + adminSecret_
                      + "\"\n  server_name = \"test\"\n}\n"
                        "certificates: {\n" + (options_.tls ? "  cert_pem = \"" + folder + "/cert.pem\"\n  cert_key = \"" + folder + "/key.pem\"\n" : std::string())
                      + "}\nmedia: {\n}\nnat: {\n  nice_debug = false\n"
                      + (options_.privateNetwork ? "  ice_enforce_list = \"kvjanus0\"\n" : "") + "}\n"
                        "plugins: {\n  disable = \"libjanus_audiobridge.so,libjanus_duktape.so,libjanus_echotest.so,"
                        "libjanus_lua.so,libjanus_nosip.so,libjanus_recordplay.so,libjanus_sip.so,"
                        "libjanus_streaming.so,libjanus_textroom.so,libjanus_videocall.so,libjanus_voicemail.so\"\n}\n"
                        "transports: {\n  disable = \"libjanus_http.so,libjanus_mqtt.so,libjanus_nanomsg.so,"
                        "libjanus_pfunix.so,libjanus_rabbitmq.so\"\n}\n"
                        "events: {\n  broadcast = false\n}\nloggers: {\n  disable = \"libjanus_jsonlog.so\"\n}\n");
        std::string transport = "general: {\n  json = \"compact\"\n  ws = true\n  ws_port = " + std::to_string(port_)
            + "\n  ws_ip = \"127.0.0.1\"\n";
        if (options_.tls)
            transport += "  wss = true\n  wss_port = " + std::to_string(tlsPort_) + "\n  wss_ip = \"127.0.0.1\"\n";
        else
            transport += "  wss = false\n";
        transport += "}\nadmin: {\n  admin_wss = false\n";
        if (options_.admin)
            transport += "  admin_ws = true\n  admin_ws_port = " + std::to_string(adminPort_) + "\n  admin_ws_ip = \"127.0.0.1\"\n";
        else
            transport += "  admin_ws = false\n";
        transport += "}\ncertificates: {\n";
        if (options_.tls)
            transport += "  cert_pem = \"" + folder + "/cert.pem\"\n  cert_key = \"" + folder + "/key.pem\"\n";
        transport += "}\n";
        writeText(dir_ / "janus.transport.websockets.jcfg", transport);
        writeText(dir_ / "janus.plugin.videoroom.jcfg",
                  std::string("general: {\n") + (options_.stringIds ? "  string_ids = true\n" : "") + "}\nroom-1234: {\n  description = \"Test room\"\n  publishers = 8\n"
                  "  bitrate = 0\n  videocodec = \"h265,h264\"\n  audiocodec = \"opus\"\n  notify_joining = true\n}\n");

        ChildProcess::Options spawn;
        spawn.arguments = {"janus", "-C", folder + "/janus.jcfg", "-F", folder, "-o", "-N", "-L", folder + "/janus.log"};
        if (options_.privateNetwork)
            spawn.arguments.insert(spawn.arguments.begin(), {"ip", "netns", "exec", namespace_});
        spawn.pipeStdout = false;
        spawn.pipeStderr = false;
        spawn.newProcessGroup = true;
        spawn_ = spawn;
        if (auto started = ChildProcess::spawn(spawn)) child_ = std::move(*started);
        else error_ = started.error().detail;
        if (!child_)
            return false;
        // Its own listeners: a test beside this one may have bound a port first.
        if (waitListening(std::chrono::seconds(30)))
            return true;
        child_.reset();
    }
    error_ = "janus did not start: " + log();
    return false;
}

bool PrivateJanus::waitListening(std::chrono::milliseconds limit) const {
    const auto listening = [&] {
        const auto listens = [&](int port) { return listensOn(child_->pid(), port); };
        return listens(port_) && (!options_.tls || listens(tlsPort_)) && (!options_.admin || listens(adminPort_));
    };
    (void)eventually([&] { return !child_->isRunning() || listening(); }, std::max(limit, std::chrono::milliseconds(0)),
                     Waiting {std::chrono::milliseconds(50)});
    return child_->isRunning() && listening();
}

void PrivateJanus::kill() {
    if (!child_)
        return;
    child_->signal(SIGKILL);
    child_->waitFor(std::chrono::seconds(10));
    child_.reset();
}

bool PrivateJanus::startAgain() {
    if (child_ || spawn_.arguments.empty()) {
        error_ = child_ ? "the gateway still runs" : "the gateway never started";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Its port may still be held for a moment by what the killed gateway left behind.
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto started = ChildProcess::spawn(spawn_)) child_ = std::move(*started);
        else error_ = started.error().detail;
        if (!child_)
            return false;
        if (waitListening(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            return true;
        child_.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    error_ = "janus did not come back: " + log();
    return false;
}

void PrivateJanus::stop() {
    child_.reset();
    if (originalNetwork_ >= 0) {
        ::setns(originalNetwork_, CLONE_NEWNET);
        ::close(originalNetwork_);
        originalNetwork_ = -1;
    }
    if (!namespace_.empty()) {
        std::string ignored;
        ip({"netns", "delete", namespace_}, ignored);
        namespace_.clear();
    }
}

nlohmann::json PrivateJanus::adminRequest(nlohmann::json request) {
    if (!options_.admin || !child_) {
        error_ = "no admin API";
        return nullptr;
    }
    static std::atomic<int> transactions{0};
    request["transaction"] = "admin" + std::to_string(++transactions);
    request["admin_secret"] = adminSecret_;
    WebSocketClient client;
    auto answer = std::make_shared<std::promise<std::string>>();
    auto settled = std::make_shared<std::atomic<bool>>(false);
    const auto settle = [answer, settled](std::string text) {
        if (!settled->exchange(true))
            answer->set_value(std::move(text));
    };
    const std::string text = request.dump();
    client.onOpen = [&client, text] { client.send(text); };
    client.onMessage = [settle](std::string message) { settle(std::move(message)); };
    client.onClose = [settle](std::string) { settle({}); };
    WebSocketClient::Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(adminPort_);
    endpoint.protocol = "janus-admin-protocol";
    auto reply = answer->get_future();
    client.open(endpoint);
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        error_ = "the admin API did not answer";
        return nullptr;
    }
    nlohmann::json parsed = nlohmann::json::parse(reply.get(), nullptr, false);
    if (!parsed.is_object() || parsed.value("janus", "") != "success") {
        error_ = "admin request refused: " + (parsed.is_discarded() ? std::string("no answer") : parsed.dump());
        return nullptr;
    }
    return parsed;
}

PrivateJanus::Feedback PrivateJanus::feedback(std::string_view display) {
    Feedback sum;
    const nlohmann::json sessions = adminRequest({{"janus", "list_sessions"}});
    if (sessions.is_null())
        return sum;
    sum = {0, 0, 0};
    const auto count = [](const nlohmann::json& stats, const char* key) {
        const auto it = stats.find(key);
        return it != stats.end() && it->is_number_integer() ? it->get<long>() : 0L;
    };
    for (const auto& session : sessions.value("sessions", nlohmann::json::array())) {
        const nlohmann::json handles = adminRequest({{"janus", "list_handles"}, {"session_id", session}});
        for (const auto& handle : handles.is_null() ? nlohmann::json::array() : handles.value("handles", nlohmann::json::array())) {
            const nlohmann::json info = adminRequest({{"janus", "handle_info"}, {"session_id", session}, {"handle_id", handle}});
            if (info.is_null())
                continue;
            // A publisher's own display, or that of the feed a subscriber takes.
            const nlohmann::json& plugin = info["info"]["plugin_specific"];
            std::string named = plugin.value("display", "");
            if (const auto streams = plugin.find("streams"); named.empty() && streams != plugin.end() && streams->is_array())
                for (const auto& stream : *streams)
                    if (named.empty() && stream.is_object())
                        named = stream.value("feed_display", "");
            if (named.rfind(display, 0) != 0)
                continue;
            // Per medium: "stats" {"in": {..., "nacks", "retransmissions"}, "out": {..., "nacks"}}.
            // Only video media count: a NACK charged to the sound beside it is a lost one.
            for (const auto& [mid, medium] : info["info"]["webrtc"]["media"].items()) {
                const nlohmann::json& stats = medium["stats"];
                if (!stats.is_object() || medium.value("type", "") != "video")
                    continue;
                sum.nacksReceived += count(stats["in"], "nacks");
                sum.nacksSent += count(stats["out"], "nacks");
                sum.retransmissionsReceived += count(stats["in"], "retransmissions");
            }
        }
    }
    return sum;
}

std::size_t PrivateJanus::logLines(std::initializer_list<std::string_view> texts) const {
    std::ifstream in(dir_ / "janus.log");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += std::all_of(texts.begin(), texts.end(), [&](std::string_view text) { return line.find(text) != std::string::npos; });
    return lines;
}

std::string PrivateJanus::wsURL() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
std::string PrivateJanus::wssURL() const { return "wss://127.0.0.1:" + std::to_string(tlsPort_) + "/"; }

std::string PrivateJanus::log() const {
    std::ifstream in(dir_ / "janus.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace korvessa::test
