/*
 * Makes throwaway certificate authorities with openssl, starts python3 servers that present their
 * certificates, and polls until an expected effect shows. A test calls makeTestCA first, passes
 * the server certificate and key paths to Fake::start among the script's arguments, and then gives
 * the fake's port and the CA file to the reader under test. The steps share nothing but files in
 * the caller's directory, so two authorities made there need different names.
 */
#pragma once
// Test certificate authorities made with openssl, and chat fakes run by the system's python3
// behind a server certificate of such an authority.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

namespace korvessa::test {

struct TestCA {
    std::filesystem::path ca, serverCert, serverKey;
};

// True for exit status 0 alone; a run that gives no result counts as a failure too. Each command
// has 120 seconds.
inline bool runs(const std::vector<std::string>& arguments) {
    auto result = ChildProcess::run(arguments, {}, std::chrono::seconds(120));
    return result && result->status == 0;
}

// A CA and a server certificate it signed for 127.0.0.1 and localhost.
inline std::optional<TestCA> makeTestCA(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    TestCA ca {dir / (name + "-ca.pem"), dir / (name + "-server.pem"), dir / (name + "-server.key")};
    auto caKey = (dir / (name + "-ca.key")).string(), csr = (dir / (name + ".csr")).string(), ext = (dir / (name + ".ext")).string();
    // The x509 step does not take extensions from the request by default, so the names a client
    // checks are supplied in this file. The stream is a temporary and closes at the semicolon,
    // before openssl reads the file.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
    if (!runs({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca.ca.string(), "-days", "2",
               "-subj", "/CN=" + name + " test authority"}))
        return std::nullopt;
    if (!runs({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", ca.serverKey.string(), "-out", csr, "-subj",
               "/CN=127.0.0.1"}))
        return std::nullopt;
    if (!runs({"openssl", "x509", "-req", "-in", csr, "-CA", ca.ca.string(), "-CAkey", caKey, "-CAcreateserial", "-out",
               ca.serverCert.string(), "-days", "2", "-extfile", ext}))
        return std::nullopt;
    return ca;
}

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits (generously) for a condition, polling.
template <class F> ::testing::AssertionResult waitFor(F&& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return eventually(condition, limit);
}

// A python3 fake started with its arguments; it writes its port into `portFile`.
struct Fake {
    std::unique_ptr<ChildProcess> process;
    int port = 0;
    static std::unique_ptr<Fake> start(std::vector<std::string> arguments, const std::filesystem::path& portFile) {
        auto fake = std::make_unique<Fake>();
        ChildProcess::Options options;
        arguments.insert(arguments.begin(), "/usr/bin/python3");
        options.arguments = std::move(arguments);
        options.pipeStdout = false;
        options.pipeStderr = false;
        if (auto started = ChildProcess::spawn(options)) fake->process = std::move(*started);
        if (!fake->process) return nullptr;
        // The port is unknown until the script has written it. On a timeout the return destroys
        // `fake`, and its destructor stops the process that was started.
        if (!waitFor([&] { return std::filesystem::exists(portFile); })) return nullptr;
        fake->port = std::stoi(readAll(portFile));
        return fake;
    }
    ~Fake() {
        if (process) process->stop();
    }
};

inline bool havePythonModule(const std::string& module) { return runs({"/usr/bin/python3", "-c", "import " + module}); }

} // namespace korvessa::test
