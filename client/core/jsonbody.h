// JSON object text with its members in a given order (QJsonObject always sorts them by name).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace vostrel {

class JsonBody {
public:
    // Replaces a member of the same name in place, else appends.
    JsonBody& add(const QString& name, const QJsonValue& value);
    // Adds every member of object, in the object's (name) order.
    JsonBody& addAll(const QJsonObject& object);
    QByteArray text() const;

private:
    QList<QPair<QString, QJsonValue>> members_;
};

}  // namespace vostrel
