// The root: decides on every rebuild between the sign-in screen and the home screen.
#include "vostrelapp.h"

#include "api.h"
#include "buildinfo.h"
#include "homescreenstate.h"
#include "loginscreenstate.h"
#include "theme.h"

namespace vostrel {

VostrelApp::VostrelApp(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    services_.navigator = &navigator_;
    // A theme change rebuilds the root, as the screens' callbacks do.
    connect(&themeMode(), &ThemeModeNotifier::changed, this, &VostrelApp::rebuild);
}

QString VostrelApp::version() const { return kVersionText; }

void VostrelApp::rebuild() {
    const QString view = services_.api->signedIn() ? QStringLiteral("HomeScreen") : QStringLiteral("LoginScreen");
    if (view == rootView_)
        return;
    rootView_ = view;
    if (view == u"LoginScreen") {
        QPointer self(this);
        auto* login = new LoginScreenState(services_, [self] {
            if (self)
                self->rebuild();
        });
        navigator_.setRoot(view, login);
    } else {
        QPointer self(this);
        navigator_.setRoot(view, new HomeScreenState(services_, [self] {
            if (self)
                self->rebuild();
        }));
    }
}

}  // namespace vostrel
