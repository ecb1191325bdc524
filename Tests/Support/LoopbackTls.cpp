#include "Support/LoopbackTls.hpp"

#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace korvessa::test {

namespace {

bool openssl(const std::vector<std::string>& arguments, std::string& error) {
    std::vector<std::string> command {"openssl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto result = ChildProcess::run(command);
    if (result && result->status == 0) return true;
    error = "openssl " + arguments.front() + " failed: " + (result ? result->err : std::string("not started"));
    return false;
}

} // namespace

LoopbackTls::LoopbackTls(const std::string& script, std::vector<std::string> extraArguments)
    : dir_(makeTempDir("loopback-tls")) {
    const std::string d = dir_.string();
    std::ofstream(dir_ / "leaf.ext") << "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n";
    if (!openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Korvessa Test CA",
                  "-keyout", d + "/ca.key", "-out", d + "/ca.pem"}, error_)
        || !openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", d + "/key.pem",
                     "-out", d + "/leaf.csr"}, error_)
        || !openssl({"x509", "-req", "-in", d + "/leaf.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                     "-CAcreateserial", "-days", "1", "-extfile", d + "/leaf.ext", "-out", d + "/cert.pem"}, error_))
        return;

    ChildProcess::Options o;
    o.arguments = {"/usr/bin/python3", (sourceDir() / script).string(), d + "/cert.pem", d + "/key.pem", d + "/port"};
    o.arguments.insert(o.arguments.end(), extraArguments.begin(), extraArguments.end());
    o.pipeStdout = false;
    o.pipeStderr = false;
    if (auto started = ChildProcess::spawn(o)) server_ = std::move(*started);
    else error_ = started.error().detail;
    if (!server_) return;
    const bool up = eventually([&] {
        std::ifstream in(dir_ / "port");
        return !server_->isRunning() || (in >> port_ && port_ > 0);
    }, std::chrono::seconds(30), Waiting {std::chrono::milliseconds(25)});
    if (up && server_->isRunning() && port_ > 0) return;
    port_ = 0;
    error_ = "the server did not start: " + script;
}

LoopbackTls::~LoopbackTls() = default;

std::string LoopbackTls::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

} // namespace korvessa::test
