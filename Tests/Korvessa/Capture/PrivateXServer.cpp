#include "PrivateXServer.hpp"

#include "Platform/Capture/XConnection.hpp"
#include "Support/TestEnvironment.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace korvessa::test {
namespace {

std::optional<std::string> readLineFrom(int fd, std::string& buffered, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (auto newline = buffered.find('\n'); newline != std::string::npos) {
            std::string line = buffered.substr(0, newline);
            buffered.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffered.append(chunk, std::size_t(n));
    }
}

// A window manager names its check window on the root once it manages the screen.
bool windowManagerRunning(XConnection& x) {
    xcb_connection_t* c = x.get();
    XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    return reply && xcb_get_property_value_length(reply.get()) == 4;
}

} // namespace

std::unique_ptr<PrivateXServer> PrivateXServer::start(int width, int height, std::string* error, XServerOptions serverOptions) {
    if (!haveProgram("Xvfb")) {
        if (error) *error = "Xvfb is not installed";
        return nullptr;
    }
    ChildProcess::Options options;
    options.arguments = {"Xvfb", "-displayfd", "1", "-screen", "0",
                         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset", "-br"};
    if (!serverOptions.composite) options.arguments.insert(options.arguments.end(), {"-extension", "Composite"});
    options.pipeStdout = true;
    options.pipeStderr = false;
    std::unique_ptr<PrivateXServer> server(new PrivateXServer());
    server->process_ = ChildProcess::spawn(options, error);
    if (!server->process_) return nullptr;
    std::string buffered;
    auto line = readLineFrom(server->process_->stdoutFd(), buffered, 10000);
    if (!line || line->empty()) {
        if (error) *error = "Xvfb did not report its display";
        return nullptr;
    }
    server->display_ = ":" + *line;
    if (serverOptions.windowManager) {
        if (!haveProgram("openbox")) {
            if (error) *error = "openbox is not installed";
            return nullptr;
        }
        ChildProcess::Options wm;
        wm.arguments = {"openbox", "--sm-disable"};
        wm.environment = {"DISPLAY=" + server->display_};
        wm.pipeStdout = false;
        wm.pipeStderr = false;
        server->windowManager_ = ChildProcess::spawn(wm, error);
        if (!server->windowManager_) return nullptr;
        // Running once it names itself on the root window.
        auto x = XConnection::open(server->display_, error);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (x && !windowManagerRunning(*x)) {
            if (std::chrono::steady_clock::now() > until) {
                if (error) *error = "openbox did not start";
                return nullptr;
            }
            ::usleep(20000);
        }
        if (!x) return nullptr;
    }
    return server;
}

PrivateXServer::~PrivateXServer() {
    if (windowManager_) windowManager_->stop();
    if (process_) process_->stop();
}

std::unique_ptr<PaintClient> PaintClient::launch(std::vector<std::string> arguments, std::vector<std::string> environment,
                                                 int readyMs) {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.pipeStdin = true;
    options.pipeStdout = true;
    options.pipeStderr = false;
    std::unique_ptr<PaintClient> client(new PaintClient());
    client->process_ = ChildProcess::spawn(options);
    if (!client->process_) return nullptr;
    auto line = client->readLine(readyMs);
    if (!line || line->rfind("ready ", 0) != 0) return nullptr;
    client->window_ = static_cast<std::uint32_t>(std::stoul(line->substr(6)));
    return client;
}

std::unique_ptr<PaintClient> PaintClient::start(const std::string& display, int x, int y, int width, int height,
                                                bool marked) {
    std::vector<std::string> arguments {(binaryDir() / "bin/korvessa-capture-paint").string(), std::to_string(x),
                                        std::to_string(y), std::to_string(width), std::to_string(height)};
    if (marked) arguments.push_back("marked");
    return launch(std::move(arguments),
                  {"DISPLAY=" + display}, 10000);
}

std::unique_ptr<PaintClient> PaintClient::startMenu(const std::string& display, int x, int y) {
    return launch({(binaryDir() / "bin/korvessa-capture-menu").string(), std::to_string(x), std::to_string(y)},
                  {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}, 20000);
}

PaintClient::~PaintClient() {
    if (!process_) return;
    command("quit");
    process_->stop(std::chrono::milliseconds(1000));
}

std::optional<std::string> PaintClient::readLine(int timeoutMs) {
    return readLineFrom(process_->stdoutFd(), buffered_, timeoutMs);
}

bool PaintClient::command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(process_->stdinFd(), text.data(), text.size()) != ssize_t(text.size())) return false;
    if (line == "quit") return true;
    auto reply = readLine(5000);
    return reply && reply->rfind("done", 0) == 0;
}

} // namespace korvessa::test
