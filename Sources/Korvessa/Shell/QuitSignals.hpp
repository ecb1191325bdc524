#pragma once
// Turns SIGTERM and SIGINT into an ordinary quit request on the main thread, so a quit from the
// system goes through the same path as the menu (a running recording is saved first). The
// signal always ends the studio: when the quit has not finished within `grace` (the main thread
// never got to it), or at a second signal, the process ends there and then.

#include <QObject>

#include <chrono>
#include <functional>
#include <thread>

class QSocketNotifier;

namespace korvessa {

class QuitSignals : public QObject {
public:
    static constexpr std::chrono::seconds grace {10};

    explicit QuitSignals(std::function<void()> onQuit);
    ~QuitSignals() override;

private:
    const std::function<void()> onQuit_;
    QSocketNotifier* notifier_ = nullptr;
    std::thread watchdog_;
};

} // namespace korvessa
