#pragma once
// The tests' private X server with a black root, openbox on it when asked for, and the paint
// client that shows known colours on it. Both stop when their objects go.

#include "Platform/ChildProcess.hpp"
#include "Support/XvfbServer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::test {

struct XServerOptions {
    bool composite = true;       // false: the server runs without the Composite extension
    bool windowManager = false;  // true: openbox frames the windows
};

class PrivateXServer {
public:
    // None, with the reason, when Xvfb (or openbox, when asked for) cannot start.
    static std::unique_ptr<PrivateXServer> start(int width, int height, std::string* error,
                                                 XServerOptions serverOptions = XServerOptions {});
    ~PrivateXServer();
    const std::string& display() const { return server_->display(); }

private:
    PrivateXServer() = default;
    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<ChildProcess> windowManager_;
};

class PaintClient {
public:
    // `marked`: the window is marked to stay out of the studio's captures before it shows.
    static std::unique_ptr<PaintClient> start(const std::string& display, int x, int y, int width, int height,
                                              bool marked = false);
    // The Qt client: a magenta window at (x, y) with an open pop-up menu (its window is window()).
    static std::unique_ptr<PaintClient> startMenu(const std::string& display, int x, int y);
    ~PaintClient();
    std::uint32_t window() const { return window_; }
    pid_t pid() const { return process_->pid(); }
    // Sends "move x y", "resize w h" or "hide-from-capture" and waits for the client to confirm.
    bool command(const std::string& line);

private:
    PaintClient() = default;
    // Starts a client program and waits for its "ready <window>" line.
    static std::unique_ptr<PaintClient> launch(std::vector<std::string> arguments, std::vector<std::string> environment,
                                               int readyMs);
    std::optional<std::string> readLine(int timeoutMs);
    std::unique_ptr<ChildProcess> process_;
    std::uint32_t window_ = 0;
    std::string buffered_;
};

} // namespace korvessa::test
