// The root: decides on every rebuild between the sign-in screen and the home screen.
#pragma once

#include "screenstate.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vostrel {

class VostrelApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by main")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(vostrel::Navigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // services.navigator is ignored: the app's own navigator is used.
    explicit VostrelApp(Services services, QObject* parent = nullptr);

    QString title() const { return QStringLiteral("Вострель"); }
    QString version() const;
    Navigator* navigator() { return &navigator_; }
    const Services& services() const { return services_; }

    // Chooses the root screen by signedIn; keeps the current one when the choice is unchanged.
    Q_INVOKABLE void rebuild();
    // The root page shown now: "LoginScreen" or "HomeScreen" (empty before the first rebuild).
    const QString& rootView() const { return rootView_; }

private:
    Navigator navigator_;
    Services services_;
    QString rootView_;
};

}  // namespace vostrel
