#pragma once
// The running studio's end of the single-instance socket: a second launch of the same user
// connects and sends the show-window request; anything else, or any other user, is ignored.

#include <QObject>

#include <filesystem>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace korvessa {

class ShowRequestListener : public QObject {
public:
    explicit ShowRequestListener(std::function<void()> onShow, QObject* parent = nullptr);
    ~ShowRequestListener() override;

    // Listens on the socket path; call only while holding the single-instance lock (a stale
    // socket left by a crashed studio is replaced). False when the socket cannot be made.
    bool listen(const std::filesystem::path& path);
    bool isListening() const;

private:
    void accept();
    void readRequest(QLocalSocket* socket);

    const std::function<void()> onShow_;
    QLocalServer* server_;
    std::filesystem::path path_;
};

} // namespace korvessa
