#pragma once
// A python3 HTTPS server on 127.0.0.1 for one test, behind a test certificate authority made
// by openssl: the server's certificate names 127.0.0.1 and is signed by that authority, which
// only the test trusts (caFile()). The script gets <cert> <key> <port file> and then the extra
// arguments; it writes its port to the port file once it listens. Stops when it goes.

#include "Platform/ChildProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

class LoopbackTls {
public:
    // `script` is a path under the source tree.
    LoopbackTls(const std::string& script, std::vector<std::string> extraArguments = {});
    ~LoopbackTls();
    LoopbackTls(const LoopbackTls&) = delete;
    LoopbackTls& operator=(const LoopbackTls&) = delete;

    // False (with the reason in error()) when the authority or the server could not be made.
    bool ok() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string base() const;  // https://127.0.0.1:<port>
    std::string caFile() const { return (dir_ / "ca.pem").string(); }
    const std::filesystem::path& folder() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
    std::string error_;
};

} // namespace korvessa::test
