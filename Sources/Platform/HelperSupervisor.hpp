#pragma once
// A helper process the studio keeps running as its own child (the camera service or the virtual
// audio device where no service manager runs them): watched from a queue of its own, reaped the
// moment it ends, started again after a pause that grows while it keeps ending soon after each
// start, and its loss and return told to its owner.
//
// Threads: any thread may call; the start function and the signals run on the supervisor's
// queue, which lives as long as the supervisor (a helper that ends with the thread that started
// it thus lives as long as the supervisor).

#include "Platform/ChildProcess.hpp"
#include "Platform/Expected.hpp"
#include "Platform/Signal.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace korvessa {

class HelperSupervisor {
public:
    struct Options {
        std::string name;  // for the log
        // Starts the helper and waits until it answers; the reason when it did not.
        std::function<Expected<std::unique_ptr<ChildProcess>>()> start;
        std::chrono::milliseconds firstPause {250};
        std::chrono::milliseconds longestPause {30000};
        // Up this long, the next loss is the first again.
        std::chrono::milliseconds steadyAfter {30000};
        // How often the helper is looked for where the kernel cannot tell its end (no pidfds).
        std::chrono::milliseconds watchEvery {100};
    };

    explicit HelperSupervisor(Options options);
    // Stops the helper.
    ~HelperSupervisor();
    HelperSupervisor(const HelperSupervisor&) = delete;
    HelperSupervisor& operator=(const HelperSupervisor&) = delete;

    // Watches a helper already started and answering (replacing the one watched).
    void adopt(std::unique_ptr<ChildProcess> running);
    // Stops the helper and the watch; nothing is started again until the next adopt.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // Whether a helper runs now.
    bool running() const;
    pid_t pid() const;

    // On the supervisor's queue: the helper ended (exit status, or 128 + signal); it came back
    // after a loss; a start after a loss failed (another follows after a longer pause).
    Signal<int /*status*/> onLost;
    Signal<> onBack;
    Signal<const Error&> onStartFailed;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace korvessa
