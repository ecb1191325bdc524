#pragma once
// Loopback fixture pages for engine tests: a small HTTP/1.0 server on 127.0.0.1 that answers
// GET with the page registered under the path (404 otherwise). Lives on the Qt main thread;
// made after the application object, whose event loop it needs.

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <set>
#include <string>

namespace korvessa::test {

class FixtureServer {
public:
    FixtureServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (socket->bytesAvailable() > 0) answer(socket);
            }
        });
    }
    void add(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8") {
        pages_[path] = {std::move(body), std::move(type)};
    }
    // Answers to `path` let pages of any site read it (CORS).
    void allowReading(const std::string& path) { readable_.insert(path); }
    // Later answers to `path` wait this long (a slow site).
    void delay(const std::string& path, int milliseconds) { delays_[path] = milliseconds; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    int port() const { return server_.serverPort(); }
    bool listening() const { return server_.isListening(); }

private:
    void answer(QTcpSocket* socket) {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) return;
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        pending_.erase(socket);
        const std::string path = words.size() >= 2 ? words[1].toStdString() : std::string();
        const auto found = pages_.find(path);
        QByteArray reply;
        if (found == pages_.end()) {
            reply = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            reply = "HTTP/1.0 200 OK\r\nContent-Type: " + QByteArray::fromStdString(found->second.second) +
                    (readable_.count(path) ? "\r\nAccess-Control-Allow-Origin: *" : "") +
                    "\r\nContent-Length: " + QByteArray::number(static_cast<qsizetype>(found->second.first.size())) +
                    "\r\nConnection: close\r\n\r\n" + QByteArray::fromStdString(found->second.first);
        }
        const auto slow = delays_.find(path);
        if (slow == delays_.end() || slow->second <= 0) {
            socket->write(reply);
            socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(slow->second, socket, [socket, reply] {
            socket->write(reply);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    std::map<std::string, std::pair<std::string, std::string>> pages_;
    std::map<QTcpSocket*, QByteArray> pending_;
    std::map<std::string, int> delays_;
    std::set<std::string> readable_;
};

} // namespace korvessa::test
