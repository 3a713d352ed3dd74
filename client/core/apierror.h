// The one error kind of backend operations: backend or transport code, HTTP status, message.
#pragma once

#include <QString>
#include <stdexcept>

namespace vostrel {

class ApiError : public std::exception {
public:
    ApiError(QString code, int status, QString message);

    const QString& code() const { return code_; }
    int status() const { return status_; }
    const QString& message() const { return message_; }
    // "ApiError(code, status)", for logs.
    QString toString() const;
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString code_;
    int status_;
    QString message_;
    QByteArray what_;
};

}  // namespace vostrel
