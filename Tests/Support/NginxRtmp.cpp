#include "Support/NginxRtmp.hpp"

#include "Support/LoopbackPorts.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace korvessa::test {

namespace {

constexpr const char* kModules = "/usr/lib/nginx/modules";

bool run(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    ChildProcess::Options options;
    options.workingDirectory = folder;
    auto result = ChildProcess::run(arguments, {}, std::chrono::seconds(30), &options);
    return result && result->status == 0;
}

// A CA and a certificate for localhost / 127.0.0.1 signed by it.
bool makeCertificates(const std::filesystem::path& dir) {
    const auto ext = dir / "server.ext";
    std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                          "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n";
    return run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                "-days", "2", "-subj", "/CN=Korvessa Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
               dir) &&
           run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=localhost"},
               dir) &&
           run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
               dir);
}

// Up once nginx itself listens there: another test's server may have taken the port first.
bool listening(ChildProcess& process, int port, std::chrono::milliseconds timeout) {
    (void)eventually([&] { return !process.isRunning() || listensOn(process.pid(), port); }, timeout, Waiting {std::chrono::milliseconds(20)});
    return process.isRunning() && listensOn(process.pid(), port);
}

} // namespace

std::unique_ptr<NginxRtmp> NginxRtmp::start(const Options& options, std::string* why) {
    auto fail = [&](const std::string& reason) -> std::unique_ptr<NginxRtmp> {
        if (why) *why = reason;
        return nullptr;
    };
    if (!haveProgram("nginx")) return fail("nginx is not installed");
    if (!std::filesystem::exists(std::filesystem::path(kModules) / "ngx_rtmp_module.so"))
        return fail("the nginx RTMP module is not installed");
    std::unique_ptr<NginxRtmp> server(new NginxRtmp);
    server->root_ = makeTempDir("nginx");
    const auto& root = server->root_;
    for (const char* sub : {"rec", "tmp", "logs"}) std::filesystem::create_directories(root / sub);
    if (options.tls && !makeCertificates(root)) return fail("openssl could not make the test certificates");

    for (int attempt = 0; attempt < 5; ++attempt) {
        server->rtmpPort_ = freeLoopbackPort();
        server->httpPort_ = freeLoopbackPort();
        server->tlsPort_ = options.tls ? freeLoopbackPort() : 0;
        std::ostringstream conf;
        const std::string r = root.string();
        conf << "load_module " << kModules << "/ngx_rtmp_module.so;\n";
        if (options.tls) conf << "load_module " << kModules << "/ngx_stream_module.so;\n";
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << r << "/nginx.pid;\nerror_log " << r << "/logs/error.log info;\n"
             << "events { worker_connections 64; }\n"
             << "rtmp {\n  server {\n    listen 127.0.0.1:" << server->rtmpPort_ << ";\n    chunk_size 4096;\n"
             << "    application live {\n      live on;\n      record all;\n      record_path " << r << "/rec;\n";
        if (options.refusePublish) conf << "      on_publish http://127.0.0.1:" << server->httpPort_ << "/auth;\n";
        conf << "    }\n  }\n}\n"
             << "http {\n  access_log off;\n"
             << "  client_body_temp_path " << r << "/tmp/body;\n  proxy_temp_path " << r << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << r << "/tmp/fastcgi;\n  uwsgi_temp_path " << r << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << r << "/tmp/scgi;\n"
             << "  server {\n    listen 127.0.0.1:" << server->httpPort_ << ";\n"
             << "    location /auth { return 403; }\n  }\n}\n";
        if (options.tls)
            conf << "stream {\n  server {\n    listen 127.0.0.1:" << server->tlsPort_ << " ssl;\n"
                 << "    ssl_certificate " << r << "/server.pem;\n    ssl_certificate_key " << r << "/server.key;\n"
                 << "    proxy_pass 127.0.0.1:" << server->rtmpPort_ << ";\n  }\n}\n";
        std::ofstream(root / "nginx.conf") << conf.str();

        ChildProcess::Options spawn;
        spawn.arguments = {"nginx", "-p", r, "-c", (root / "nginx.conf").string(), "-e", (root / "logs/error.log").string()};
        spawn.pipeStdout = spawn.pipeStderr = false;
        if (auto started = ChildProcess::spawn(spawn)) server->process_ = std::move(*started);
        if (!server->process_) return fail("nginx did not start");
        const bool up = listening(*server->process_, server->rtmpPort_, std::chrono::seconds(5)) &&
                        listening(*server->process_, server->httpPort_, std::chrono::seconds(5)) &&
                        (!options.tls || listening(*server->process_, server->tlsPort_, std::chrono::seconds(5)));
        if (up) return server;
        server->process_->stop();
        server->process_.reset();  // a port was taken meanwhile: try others
    }
    return fail("nginx did not come up: " + server->errorLog());
}

NginxRtmp::~NginxRtmp() {
    if (process_) process_->stop(std::chrono::milliseconds(3000));
}

std::string NginxRtmp::errorLog() const {
    std::ifstream in(root_ / "logs/error.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace korvessa::test
