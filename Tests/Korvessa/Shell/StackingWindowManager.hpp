#pragma once
// A window manager on the tests' X server that keeps floating panels above other windows and
// modal dialogs above them (openbox, as a desktop does), for tests of which window lies over
// which.

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::test {

class StackingWindowManager {
public:
    // Starts the manager and waits until it runs; false when openbox or xprop is missing or it
    // did not come up.
    bool start() {
        if (!haveProgram("openbox") || !haveProgram("xprop")) return false;
        ChildProcess::Options wm;
        wm.arguments = {"openbox", "--sm-disable"};
        wm.pipeStdout = wm.pipeStderr = false;
        auto started = ChildProcess::spawn(wm);
        if (!started) return false;
        process_ = std::move(*started);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            const auto check = ChildProcess::run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            if (check && check->out.find("window id") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return false;
    }
    void stop() {
        if (process_) process_->stop();
        process_.reset();
    }
    bool running() const { return static_cast<bool>(process_); }
    ~StackingWindowManager() { stop(); }

    // The windows the manager stacks, bottom first.
    static std::vector<unsigned long> stacking() {
        std::vector<unsigned long> ids;
        const auto listed = ChildProcess::run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        if (!listed) return ids;
        static const std::regex id("0x[0-9a-fA-F]+");
        for (auto it = std::sregex_iterator(listed->out.begin(), listed->out.end(), id); it != std::sregex_iterator(); ++it)
            ids.push_back(std::stoul(it->str(), nullptr, 16));
        return ids;
    }

private:
    std::unique_ptr<ChildProcess> process_;
};

} // namespace korvessa::test
