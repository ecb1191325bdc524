#pragma once
// Runs the main DispatchQueue on the Qt event loop of the thread that creates the bridge.

#include <QObject>
#include <QTimer>

namespace korvessa {

class MainQueueBridge : public QObject {
    Q_OBJECT
public:
    explicit MainQueueBridge(QObject* parent = nullptr);
    ~MainQueueBridge() override;

private:
    Q_INVOKABLE void wake();
    void drainAndRearm();
    QTimer timer_;
};

} // namespace korvessa
