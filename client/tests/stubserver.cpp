// A scriptable HTTP/1.1 server on loopback for tests: per route status, headers, body, delays, pieces.
#include "stubserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace vostrel::test {

// Each accepted socket is parented to the server, so it is destroyed with the server at the
// latest, and it deletes itself on disconnect. Every readyRead hands the data received so far to
// serve().
StubServer::StubServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString StubServer::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

// Binds a free loopback port and closes it right away, so connections to that port are refused.
QString StubServer::refusedOrigin() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The key is method, space and path, as serve() builds it; insert replaces an earlier reply for
// the same key.
void StubServer::route(const QByteArray& method, const QByteArray& path, StubReply reply) {
    routes_.insert(method + ' ' + path, std::move(reply));
}

int StubServer::count(const QByteArray& path) const {
    int n = 0;
    for (const auto& r : requests_)
        n += r.path() == path;
    return n;
}

void StubServer::serve(QTcpSocket* socket) {
    // Bytes of an unfinished request are kept in a socket property between readyRead calls. Each
    // loop pass takes one whole request, so several pipelined requests are all answered. For
    // example, headers ending at offset 100 with Content-Length 12 need 116 bytes, or the loop
    // waits for more.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        StubRequest request;
        // Lines are split on LF and trimmed, which also drops the CR of each CRLF.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length)
            break;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        // Each request is recorded before routing, so requests answered with 404 are counted too.
        requests_.append(request);
        const auto it = routes_.constFind(request.method + ' ' + request.path());
        const StubReply reply = it != routes_.cend() ? *it : fallback ? fallback(request) : StubReply{404, {}, {}};
        answer(socket, reply);
    }
    socket->setProperty("buffer", buffer);
}

void StubServer::answer(QTcpSocket* socket, const StubReply& reply) {
    // The guard turns every send into a no-op once the socket is gone, since delayed sends can
    // outlive a disconnect.
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, reply] {
        if (!guard)
            return;
        if (reply.hangUp) {
            guard->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Stub\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        if (reply.announceLength)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        else
            head += "Connection: close\r\n";
        guard->write(head + "\r\n");
        // Each piece is ceil(size / pieces) bytes, so a 10-byte body in 3 pieces gives 4, 4 and 2,
        // with piece i written after i pauses. std::max keeps the divisor at least 1.
        const int pieces = std::max(1, reply.pieces);
        const qsizetype size = (reply.body.size() + pieces - 1) / pieces;
        for (int i = 0; i < pieces; ++i) {
            const QByteArray piece = reply.body.mid(i * size, size);
            const bool last = i == pieces - 1;
            // Timers use the guard as context, so pending pieces are dropped if the socket is
            // destroyed. Without a length header, the last piece closes the connection to mark the
            // end of the body.
            QTimer::singleShot(reply.piecePause * i, guard, [guard, piece, last, close = !reply.announceLength] {
                if (!guard)
                    return;
                guard->write(piece);
                if (last && close)
                    guard->disconnectFromHost();
            });
        }
    };
    if (reply.delay.count() > 0)
        QTimer::singleShot(reply.delay, socket, send);
    else
        send();
}

}  // namespace vostrel::test
