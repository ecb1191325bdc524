#pragma once
// Turns SIGTERM and SIGINT into an ordinary quit request on the main thread, so a quit from the
// system goes through the same path as the menu (a running recording is saved first).

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace korvessa {

class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> onQuit);
    ~QuitSignals() override;

private:
    std::function<void()> onQuit_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace korvessa
