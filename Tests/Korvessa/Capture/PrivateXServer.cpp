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

// Whether a window manager frames new windows yet: a probe window is mapped and looked at
// until it has a frame, then destroyed. Naming itself on the root comes earlier than that.
bool windowManagerFrames(XConnection& x, std::chrono::seconds timeout) {
    xcb_connection_t* c = x.get();
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, x.root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, probe);
    xcb_flush(c);
    const auto until = std::chrono::steady_clock::now() + timeout;
    bool framed = false;
    while (!framed && std::chrono::steady_clock::now() < until) {
        XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr));
        framed = tree && tree->parent != x.root();
        if (!framed) ::usleep(20000);
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return framed;
}

} // namespace

std::unique_ptr<PrivateXServer> PrivateXServer::start(int width, int height, std::string* error, XServerOptions serverOptions) {
    std::unique_ptr<PrivateXServer> server(new PrivateXServer());
    server->server_ = std::make_unique<XvfbServer>(XvfbServer::Options {width, height, serverOptions.composite, true});
    if (!server->server_->running()) {
        if (error) *error = server->server_->error();
        return nullptr;
    }
    if (serverOptions.windowManager) {
        if (!haveProgram("openbox")) {
            if (error) *error = "openbox is not installed";
            return nullptr;
        }
        ChildProcess::Options wm;
        wm.arguments = {"openbox", "--sm-disable"};
        wm.environment = {"DISPLAY=" + server->display()};
        wm.pipeStdout = false;
        wm.pipeStderr = false;
        if (auto started = ChildProcess::spawn(wm)) server->windowManager_ = std::move(*started);
        else if (error) *error = started.error().detail;
        if (!server->windowManager_) return nullptr;
        auto x = XConnection::open(server->display());
        if (!x) {
            if (error) *error = x.error().detail;
            return nullptr;
        }
        if (!windowManagerFrames(**x, std::chrono::seconds(30))) {
            if (error) *error = "openbox frames no windows";
            return nullptr;
        }
    }
    return server;
}

PrivateXServer::~PrivateXServer() {
    if (windowManager_) windowManager_->stop();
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
    if (auto started = ChildProcess::spawn(options)) client->process_ = std::move(*started);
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
