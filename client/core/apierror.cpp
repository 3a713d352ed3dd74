// The one error kind of backend operations: backend or transport code, HTTP status, message.
#include "apierror.h"

namespace vostrel {

ApiError::ApiError(QString code, int status, QString message)
    : code_(std::move(code)), status_(status), message_(std::move(message)), what_(toString().toUtf8()) {}

QString ApiError::toString() const {
    return QStringLiteral("ApiError(") + code_ + QStringLiteral(", ") + QString::number(status_) + u')';
}

}  // namespace vostrel
