#pragma once
// A logind inhibitor lock ("idle", "sleep", "shutdown", ...) held while the studio must not be
// put to sleep or shut down under a running job. Taking it talks to the system bus on a
// background queue, so the caller never waits; without a system bus or logind nothing is
// held and the studio simply runs on.

#include <memory>
#include <string>

namespace korvessa {

class SystemInhibitor {
public:
    // `what` and `mode` as logind names them ("idle:sleep", "shutdown"; "block" or "delay").
    SystemInhibitor(std::string what, std::string mode, std::string why);
    ~SystemInhibitor();
    SystemInhibitor(const SystemInhibitor&) = delete;
    SystemInhibitor& operator=(const SystemInhibitor&) = delete;

    // Asks for the lock unless it is asked for already; true when it was not.
    bool acquire();
    // Lets go of the lock (also one still on its way); true when one was asked for.
    bool release();
    bool requested() const;
    // Whether logind handed out the lock (false until the answer arrives).
    bool held() const;

private:
    struct State;
    std::string what_, mode_, why_;
    std::shared_ptr<State> state_;
};

} // namespace korvessa
