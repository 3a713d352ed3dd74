// A scriptable HTTP/1.1 server on loopback for tests: per route status, headers, body, delays, pieces.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <functional>

namespace vostrel::test {

struct StubReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};  // before the status line
    bool hangUp = false;                 // close the connection without an answer
    // Body sent in this many pieces with a pause before each piece after the first.
    int pieces = 1;
    std::chrono::milliseconds piecePause{0};
    bool announceLength = true;  // false: no Content-Length, end of body by closing

    static StubReply json(int status, const QByteArray& body) {
        return {status, {{"Content-Type", "application/json"}}, body};
    }
};

struct StubRequest {
    QByteArray method;
    QByteArray target;  // as sent, query included, not decoded
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
};

class StubServer : public QObject {
public:
    StubServer();
    QString origin() const;
    quint16 port() const { return server_.serverPort(); }

    // Exact method and path (query ignored); later calls replace earlier ones.
    void route(const QByteArray& method, const QByteArray& path, StubReply reply);
    // Used when no route matches; 404 with an empty body by default.
    std::function<StubReply(const StubRequest&)> fallback;

    const QList<StubRequest>& requests() const { return requests_; }
    int count(const QByteArray& path) const;

    // An origin on loopback where nothing listens, so connections are refused.
    static QString refusedOrigin();

private:
    void serve(class QTcpSocket* socket);
    void answer(QTcpSocket* socket, const StubReply& reply);

    QTcpServer server_;
    QMap<QByteArray, StubReply> routes_;
    QList<StubRequest> requests_;
};

}  // namespace vostrel::test
