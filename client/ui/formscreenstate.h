// Base of the form screens (sign-in, set password): a busy flag and an error line around each step.
#pragma once

#include "screenstate.h"

#include <QString>
#include <functional>

namespace vostrel {

class ApiError;

class FormScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("base class")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY changed)

public:
    using ScreenState::ScreenState;

    bool busy() const { return busy_; }
    const QString& errorLine() const { return errorLine_; }

Q_SIGNALS:
    void changed();

protected:
    // Runs one step: busy while it runs, the error line cleared before it and worded after a backend
    // failure; any other failure passes on. Fields are touched only while the screen is shown.
    QCoro::Task<> run(std::function<QCoro::Task<>()> step);
    // The error line for a backend failure.
    virtual QString wording(const ApiError& error) const = 0;

    bool busy_ = false;
    QString errorLine_;
};

}  // namespace vostrel
