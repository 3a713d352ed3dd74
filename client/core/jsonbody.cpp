// JSON object text with its members in a given order (QJsonObject always sorts them by name).
#include "jsonbody.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vostrel {

namespace {
// The JSON text of any value, scalars included, by way of a one-element array.
QByteArray valueText(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}
}  // namespace

JsonBody& JsonBody::add(const QString& name, const QJsonValue& value) {
    for (auto& member : members_) {
        if (member.first == name) {
            member.second = value;
            return *this;
        }
    }
    members_.append({name, value});
    return *this;
}

JsonBody& JsonBody::addAll(const QJsonObject& object) {
    for (auto it = object.begin(); it != object.end(); ++it)
        add(it.key(), it.value());
    return *this;
}

QByteArray JsonBody::text() const {
    QByteArray out = "{";
    for (const auto& [name, value] : members_) {
        if (out.size() > 1)
            out += ',';
        out += valueText(name) + ':' + valueText(value);
    }
    return out + '}';
}

}  // namespace vostrel
