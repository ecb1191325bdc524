#include "Korvessa/Shell/ShowRequestListener.hpp"

#include "Korvessa/Shell/SingleInstance.hpp"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace korvessa {

namespace {

constexpr qint64 maxRequestBytes = 128;

bool peerIsUs(const QLocalSocket* socket) {
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

} // namespace

ShowRequestListener::ShowRequestListener(std::function<void()> onShow, QObject* parent)
    : QObject(parent), onShow_(std::move(onShow)), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

ShowRequestListener::~ShowRequestListener() {
    if (server_->isListening()) server_->close();
}

bool ShowRequestListener::listen(const std::filesystem::path& path) {
    if (path.empty()) return false;
    path_ = path;
    const QString name = QString::fromStdString(path.string());
    QLocalServer::removeServer(name);
    return server_->listen(name);
}

bool ShowRequestListener::isListening() const { return server_->isListening(); }

void ShowRequestListener::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsUs(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        if (socket->bytesAvailable() > 0) readRequest(socket);
    }
}

void ShowRequestListener::readRequest(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxRequestBytes) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(maxRequestBytes).trimmed();
    socket->disconnectFromServer();
    if (std::string_view(line.constData(), static_cast<std::size_t>(line.size())) == SingleInstance::showNotification &&
        onShow_)
        onShow_();
}

} // namespace korvessa
