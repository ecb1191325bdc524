/*
 * Sets up a throwaway server in its constructor and exchanges everything with it through files in
 * one temporary directory. The answers go in first, then the key and certificate are made, then
 * the script is started and its port file awaited, which gives the base URL. After that a test can
 * swap the answers or read back the requests at any time.
 */
#pragma once
// A loopback guest service for the guest client's own answers: scripted_guest_service.py over
// TLS with a certificate made by openssl for 127.0.0.1, answering entry requests from a list and
// recording what it was sent.

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::test {

struct ScriptedGuestService {
    // Declared before cert, whose initializer builds on it.
    std::filesystem::path root = makeTempDir("guest-service");
    std::filesystem::path cert = root / "cert.pem";
    std::unique_ptr<ChildProcess> server;
    std::string base;

    explicit ScriptedGuestService(const nlohmann::json& answers) {
        setAnswers(answers);
        auto made = ChildProcess::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                       (root / "key.pem").string(), "-out", cert.string()});
        // EXPECT rather than ASSERT, since a constructor cannot use the returning form; a failure
        // here is recorded and construction goes on.
        EXPECT_TRUE(made && made->status == 0);
        ChildProcess::Options o;
        o.arguments = {"/usr/bin/python3", (sourceDir() / "Tests/Guest/scripted_guest_service.py").string(), root.string(),
                       cert.string(), (root / "key.pem").string()};
        o.pipeStdout = o.pipeStderr = false;
        // A failed spawn leaves server null; the wait below then runs its full 30 seconds and the
        // empty port reports the failure.
        if (auto started = ChildProcess::spawn(o)) server = std::move(*started);
        (void)korvessa::test::eventually([&] { return std::filesystem::exists(root / "port"); }, std::chrono::seconds(30),
                                         korvessa::test::Waiting {std::chrono::milliseconds(25)});
        std::ifstream in(root / "port");
        std::string port;
        in >> port;
        EXPECT_FALSE(port.empty()) << "the guest service did not start";
        // The host is the literal IP because the certificate's subjectAltName covers only that.
        base = "https://127.0.0.1:" + port;
    }

    // A list of [status, body text]; the last one repeats.
    void setAnswers(const nlohmann::json& answers) const {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the rename puts it in place of the old list in one step.
        std::ofstream(root / "answers.json.tmp") << answers.dump();
        std::filesystem::rename(root / "answers.json.tmp", root / "answers.json");
    }

    // Rereads the whole file on each call, oldest line first; with no file yet the result is
    // empty.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(root / "requests.jsonl");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

} // namespace korvessa::test
