// The model download against a local TLS server (python3's, with a certificate made by
// openssl for 127.0.0.1): progress, pause and resume, digests, bad manifests, and the status
// that the disk alone gives at the next start.

#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace korvessa;
using Kind = LivePortraitWeights::Status::Kind;

namespace {

std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

struct Endpoint {
    std::filesystem::path root = test::makeTempDir("lp-endpoint");
    std::filesystem::path models = root / "models" / "liveportrait";
    std::filesystem::path cert = root / "cert.pem";
    std::unique_ptr<ChildProcess> server;
    std::string base;

    explicit Endpoint(int rate = 0) {
        std::filesystem::create_directories(models);
        auto made = ChildProcess::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                       (root / "key.pem").string(), "-out", cert.string()});
        EXPECT_TRUE(made && made->status == 0);
        ChildProcess::Options o;
        o.arguments = {"/usr/bin/python3", (test::sourceDir() / "Tests/KorvessaCore/Portrait/tls_server.py").string(),
                       root.string(), cert.string(), (root / "key.pem").string(), (root / "port").string(),
                       std::to_string(rate)};
        o.pipeStdout = o.pipeStderr = false;
        if (auto started = ChildProcess::spawn(o)) server = std::move(*started);
        (void)test::eventually([&] { return std::filesystem::exists(root / "port"); }, std::chrono::seconds(5));
        std::ifstream in(root / "port");
        std::string port;
        in >> port;
        base = "https://127.0.0.1:" + port + "/models/liveportrait";
    }

    // Files of the given sizes under liveportrait_mlx/, and the manifest listing them.
    std::vector<std::string> publish(const std::vector<std::size_t>& sizes, std::int64_t total = -1) {
        std::filesystem::create_directories(models / "liveportrait_mlx");
        nlohmann::json files = nlohmann::json::array();
        std::vector<std::string> contents;
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::string bytes(sizes[i], static_cast<char>('a' + i));
            const std::string path = std::string("liveportrait_mlx/") + LivePortraitWeights::humanFiles[i % 8];
            std::ofstream(models / path, std::ios::binary) << bytes;
            files.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", sha256(bytes)}});
            contents.push_back(bytes);
            sum += static_cast<std::int64_t>(bytes.size());
        }
        std::ofstream(models / "manifest.json") << nlohmann::json {{"version", 3}, {"total_bytes", total < 0 ? sum : total}, {"files", files}}.dump();
        return contents;
    }
};

struct Downloader {
    std::mutex m;
    std::vector<LivePortraitWeights::Status> seen;
    std::unique_ptr<LivePortraitWeights> weights;

    Downloader(const Endpoint& endpoint, const std::filesystem::path& checkpoints) {
        LivePortraitWeights::Options o;
        o.baseURL = endpoint.base;
        o.checkpoints = checkpoints;
        o.caFile = endpoint.cert.string();
        o.notify = [this](const LivePortraitWeights::Status& status) {
            std::lock_guard hold(m);
            seen.push_back(status);
        };
        weights = std::make_unique<LivePortraitWeights>(o);
        weights->waitIdle();
    }
    bool waitFor(Kind kind, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return test::eventually([&] { return weights->status().kind == kind; }, limit);
    }
};

} // namespace

TEST(LivePortraitWeights, DownloadsVerifiesAndIsReadyFromDiskNextTime) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    Endpoint endpoint;
    const auto contents = endpoint.publish({600, 400, 3000, 50, 60, 70, 80, 90});
    const auto checkpoints = test::makeTempDir("lp-ckpt");
    // The first file is already there and valid: it is not fetched again.
    std::filesystem::create_directories(checkpoints / "liveportrait_mlx");
    std::ofstream(checkpoints / "liveportrait_mlx" / LivePortraitWeights::humanFiles[0], std::ios::binary) << contents[0];
    Downloader d(endpoint, checkpoints);
    EXPECT_EQ(d.weights->status(), (LivePortraitWeights::Status {Kind::paused, 0.125, {}}));
    d.weights->startDownload();
    ASSERT_TRUE(d.waitFor(Kind::ready)) << d.weights->status().failure.detail;
    d.weights->waitIdle();
    {
        std::lock_guard hold(d.m);
        double last = 0;
        bool sawVerified = false;
        for (const auto& s : d.seen) {
            if (s.kind != Kind::downloading) continue;
            EXPECT_GE(s.progress, last - 1e-9);
            EXPECT_LE(s.progress, 0.999);
            last = s.progress;
            sawVerified = sawVerified || std::abs(s.progress - 600.0 / 4350) < 1e-9;
        }
        EXPECT_TRUE(sawVerified) << "the verification pass counts the file on disk";
        EXPECT_EQ(d.seen.back().kind, Kind::ready);
    }
    for (std::size_t i = 0; i < contents.size(); ++i) {
        std::ifstream in(checkpoints / "liveportrait_mlx" / LivePortraitWeights::humanFiles[i], std::ios::binary);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), contents[i]) << i;
    }
    EXPECT_TRUE(std::filesystem::exists(checkpoints / "manifest.json"));
    // The next start decides from the disk alone, with no server.
    endpoint.server.reset();
    Downloader again(endpoint, checkpoints);
    EXPECT_EQ(again.weights->status().kind, Kind::ready);
    again.weights->startDownload();
    EXPECT_EQ(again.weights->status().kind, Kind::ready);
}

TEST(LivePortraitWeights, PauseAndResumeKeepFinishedFiles) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    Endpoint endpoint(200000);  // 200 kB/s: the 600 kB file takes three seconds
    endpoint.publish({1000, 600000, 10, 10, 10, 10, 10, 10});
    const auto checkpoints = test::makeTempDir("lp-ckpt");
    Downloader d(endpoint, checkpoints);
    EXPECT_EQ(d.weights->status().kind, Kind::missing);
    d.weights->startDownload();
    (void)test::eventually([&] { return d.weights->status().progress >= 0.1; }, std::chrono::seconds(20));
    d.weights->pauseDownload();
    const auto paused = d.weights->status();
    ASSERT_EQ(paused.kind, Kind::paused);
    EXPECT_GT(paused.progress, 0.0);
    EXPECT_LT(paused.progress, 0.999);
    d.weights->waitIdle();
    EXPECT_EQ(d.weights->status(), paused) << "a cancelled transfer reports nothing more";
    EXPECT_TRUE(std::filesystem::exists(checkpoints / "liveportrait_mlx" / LivePortraitWeights::humanFiles[0]));
    EXPECT_FALSE(std::filesystem::exists(checkpoints / "liveportrait_mlx" / LivePortraitWeights::humanFiles[1]));
    d.weights->refresh();
    d.weights->waitIdle();
    EXPECT_EQ(d.weights->status(), paused) << "a refresh keeps the paused progress";
    d.weights->startDownload();
    ASSERT_TRUE(d.waitFor(Kind::ready, std::chrono::seconds(60))) << d.weights->status().failure.detail;
}

TEST(LivePortraitWeights, FailuresSayWhyAndLeaveTheDiskAlone) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    struct Case {
        std::string name;
        std::function<void(Endpoint&)> prepare;
        std::string code;
        std::string detail;  // empty: any
    };
    const std::vector<Case> cases = {
        {"digest",
         [](Endpoint& e) {
             e.publish({100, 100, 100, 100, 100, 100, 100, 100});
             std::ofstream(e.models / "liveportrait_mlx" / LivePortraitWeights::humanFiles[2], std::ios::binary)
                 << std::string(100, 'z');
         },
         "portrait.weights.checksum", "checksum liveportrait_mlx/motion_extractor.npz"},
        {"dotdot",
         [](Endpoint& e) {
             std::ofstream(e.models / "manifest.json")
                 << R"({"version": 1, "total_bytes": 1, "files": [{"path": "../../escape", "bytes": 1, "sha256": "00"}]})";
         },
         "portrait.weights.badManifest", "bad manifest"},
        {"no manifest", [](Endpoint&) {}, "portrait.weights.network", ""},
    };
    for (const auto& c : cases) {
        Endpoint endpoint;
        c.prepare(endpoint);
        const auto checkpoints = test::makeTempDir("lp-ckpt");
        Downloader d(endpoint, checkpoints);
        d.weights->startDownload();
        ASSERT_TRUE(d.waitFor(Kind::failed)) << c.name;
        d.weights->waitIdle();
        EXPECT_EQ(d.weights->status().failure.code, c.code) << c.name;
        if (!c.detail.empty()) {
            EXPECT_EQ(d.weights->status().failure.detail, c.detail) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(checkpoints.parent_path() / "escape")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(checkpoints / "liveportrait_mlx" / LivePortraitWeights::humanFiles[2])) << c.name;
    }
}

TEST(LivePortraitWeights, AnUntrustedServerIsRefused) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    Endpoint endpoint;
    endpoint.publish({10, 10, 10, 10, 10, 10, 10, 10});
    LivePortraitWeights::Options o;
    o.baseURL = endpoint.base;
    o.checkpoints = test::makeTempDir("lp-ckpt");
    o.notify = [](const LivePortraitWeights::Status&) {};
    LivePortraitWeights weights(o);  // without the test's certificate
    weights.waitIdle();
    weights.startDownload();
    weights.waitIdle();
    EXPECT_EQ(weights.status().kind, Kind::failed);
    EXPECT_EQ(weights.status().failure.code, "portrait.weights.network");
}

TEST(LivePortraitWeights, TheBuiltInEndpointWorksOffline) {
    const auto base = LivePortraitWeights::defaultBaseURL();
    ASSERT_TRUE(base.starts_with("file://")) << base;
    if (!std::filesystem::exists(base.substr(7) + "/manifest.json")) GTEST_SKIP() << "resources not built";
    LivePortraitWeights::Options o;
    o.checkpoints = test::makeTempDir("lp-ckpt");
    o.notify = [](const LivePortraitWeights::Status&) {};
    LivePortraitWeights weights(o);
    weights.waitIdle();
    weights.startDownload();
    weights.waitIdle();
    EXPECT_EQ(weights.status().kind, Kind::ready) << weights.status().failure.detail;
    EXPECT_TRUE(LivePortraitWeights::humanFilesPresent(o.checkpoints));
}
