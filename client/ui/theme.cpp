// The brand palette, the derived light and dark themes, the theme mode and its persistence.
#include "theme.h"

#include "store.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>
#include <QtDebug>

namespace vostrel {

// Fixed colours of the light mode; the screens tool compares the live palette with this value to
// know a switch to light has ended.
VrPalette VrPalette::light() {
    return {
        .background = QColor::fromRgba(0xFFF4F6FB),
        .surface = QColor::fromRgba(0xFFFFFFFF),
        .text = QColor::fromRgba(0xFF0F1626),
        .textSecondary = QColor::fromRgba(0xFF414C63),
        .textMuted = QColor::fromRgba(0xFF5A6580),
        .border = QColor::fromRgba(0xFFE4E8F2),
        .accent = QColor::fromRgba(0xFF2FB765),
        .accentStrong = QColor::fromRgba(0xFF12864A),
        .accentSoft = QColor::fromRgba(0xFFE3F6EC),
        .onAccent = QColor::fromRgba(0xFFFFFFFF),
        .warning = QColor::fromRgba(0xFF8A5A08),
        .warningSoft = QColor::fromRgba(0xFFFDF3E0),
        .danger = QColor::fromRgba(0xFFC02A20),
        .dangerSoft = QColor::fromRgba(0xFFFDECEC),
        .action = QColor::fromRgba(0xFF2F6BF3),
        .onAction = QColor::fromRgba(0xFFFFFFFF),
        .fieldFill = QColor::fromRgba(0xFFEEF1F8),
    };
}

// Fixed colours of the dark mode, the target of apply whenever the resolved brightness is dark.
VrPalette VrPalette::dark() {
    return {
        .background = QColor::fromRgba(0xFF0A0E17),
        .surface = QColor::fromRgba(0xFF131A28),
        .text = QColor::fromRgba(0xFFEEF2FA),
        .textSecondary = QColor::fromRgba(0xFFC2CBDC),
        .textMuted = QColor::fromRgba(0xFF8B96AC),
        .border = QColor::fromRgba(0xFF24304A),
        .accent = QColor::fromRgba(0xFF35C877),
        .accentStrong = QColor::fromRgba(0xFF2FB96C),
        .accentSoft = QColor::fromRgba(0xFF10321F),
        .onAccent = QColor::fromRgba(0xFF04160B),
        .warning = QColor::fromRgba(0xFFE0A14A),
        .warningSoft = QColor::fromRgba(0xFF3A2C12),
        .danger = QColor::fromRgba(0xFFF28080),
        .dangerSoft = QColor::fromRgba(0xFF3A1C1C),
        .action = QColor::fromRgba(0xFF3B7EF5),
        .onAction = QColor::fromRgba(0xFFFFFFFF),
        .fieldFill = QColor::fromRgba(0xFF1D2739),
    };
}

// Sizes are given in device-independent pixels; Qt's point is 4/3 of those at the reference 96 dpi.
qreal pointsOf(qreal pixels) { return pixels * 0.75; }

namespace {

// Blends each channel, alpha included, in floating point with no clamping. For example, a red of
// 0.2 toward 0.8 at t = 0.25 gives 0.2 + 0.6 × 0.25 = 0.35. The animation only feeds t from 0 to
// 1.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Builds one type-scale entry in Roboto. The pixel size goes through pointsOf, so 28 px becomes 21
// pt. The weight is cast straight to QFont::Weight, whose Qt 6 values run from 100 to 900 like the
// 400, 600 and 700 passed here.
TextStyle style(qreal size, int weight, qreal letterSpacing = 0, qreal lineHeight = 0) {
    QFont font(QStringLiteral("Roboto"));
    font.setPointSizeF(pointsOf(size));
    font.setWeight(static_cast<QFont::Weight>(weight));
    // A zero spacing leaves the font's default spacing alone instead of forcing an absolute zero.
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return {font, lineHeight};
}

}  // namespace

// Mixes all seventeen slots. A slot added to VrPalette must be added here too, or it stays an
// invalid default QColor in current_ during every animation.
VrPalette VrPalette::lerp(const VrPalette& a, const VrPalette& b, qreal t) {
    VrPalette p;
    p.background = mix(a.background, b.background, t);
    p.surface = mix(a.surface, b.surface, t);
    p.text = mix(a.text, b.text, t);
    p.textSecondary = mix(a.textSecondary, b.textSecondary, t);
    p.textMuted = mix(a.textMuted, b.textMuted, t);
    p.border = mix(a.border, b.border, t);
    p.accent = mix(a.accent, b.accent, t);
    p.accentStrong = mix(a.accentStrong, b.accentStrong, t);
    p.accentSoft = mix(a.accentSoft, b.accentSoft, t);
    p.onAccent = mix(a.onAccent, b.onAccent, t);
    p.warning = mix(a.warning, b.warning, t);
    p.warningSoft = mix(a.warningSoft, b.warningSoft, t);
    p.danger = mix(a.danger, b.danger, t);
    p.dangerSoft = mix(a.dangerSoft, b.dangerSoft, t);
    p.action = mix(a.action, b.action, t);
    p.onAction = mix(a.onAction, b.onAction, t);
    p.fieldFill = mix(a.fieldFill, b.fieldFill, t);
    return p;
}

// Derives a whole theme from one palette. The scheme maps role names onto palette slots, and the
// type scale is built identically for both brightnesses.
VrTheme buildTheme(Brightness brightness) {
    VrTheme theme;
    theme.brightness = brightness;
    const VrPalette p = brightness == Brightness::Dark ? VrPalette::dark() : VrPalette::light();
    theme.palette = p;
    ColorScheme& s = theme.scheme;
    s.primary = p.accent;
    s.onPrimary = p.onAccent;
    // Several roles share one slot: both container pairs use the soft and strong accent, every
    // surfaceContainer level below the highest is the plain surface, and the highest level and
    // both outlines are the border colour.
    s.primaryContainer = s.secondaryContainer = p.accentSoft;
    s.onPrimaryContainer = s.onSecondaryContainer = p.accentStrong;
    s.tertiaryContainer = p.warningSoft;
    s.onTertiaryContainer = p.warning;
    s.error = s.onErrorContainer = p.danger;
    s.errorContainer = p.dangerSoft;
    s.surface = p.background;
    s.onSurface = p.text;
    s.onSurfaceVariant = p.textMuted;
    s.surfaceContainerLowest = s.surfaceContainerLow = s.surfaceContainer = s.surfaceContainerHigh = p.surface;
    s.surfaceContainerHighest = s.outline = s.outlineVariant = p.border;

    // Keyed by role name, as Vr::font and Vr::lineHeight look styles up. Entries given no line
    // height keep 0.
    theme.type = {
        {QStringLiteral("headlineMedium"), style(28, 700, -0.3, 1.25)},
        {QStringLiteral("headlineSmall"), style(24, 700, -0.3, 1.25)},
        {QStringLiteral("titleLarge"), style(20, 700, -0.3, 1.25)},
        {QStringLiteral("titleMedium"), style(17, 600, -0.3, 1.25)},
        {QStringLiteral("titleSmall"), style(15, 600)},
        {QStringLiteral("bodyLarge"), style(16, 400, 0, 1.45)},
        {QStringLiteral("bodyMedium"), style(15, 400, 0, 1.5)},
        {QStringLiteral("bodySmall"), style(13.5, 400, 0, 1.45)},
        {QStringLiteral("labelLarge"), style(15, 600)},
    };
    return theme;
}

// System, and any value outside the three enumerators, falls through to "system", which
// loadThemeMode reads back as System.
QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::Light: return QStringLiteral("light");
    case ThemeMode::Dark: return QStringLiteral("dark");
    case ThemeMode::System: break;
    }
    return QStringLiteral("system");
}

// An equal mode is ignored, so changed, and with it Vr's modeChanged and apply, fire only on a
// real change.
void ThemeModeNotifier::setValue(ThemeMode mode) {
    if (mode == value_)
        return;
    value_ = mode;
    Q_EMIT changed(mode);
}

// Function-local static: one notifier for the process, created on first use and shared by Vr and
// the load and set helpers.
ThemeModeNotifier& themeMode() {
    static ThemeModeNotifier notifier;
    return notifier;
}

// An empty or unknown stored name yields System, as "system" does.
QCoro::Task<> loadThemeMode(Store& store) {
    const QString name = store.value(QStringLiteral("theme"));
    themeMode().setValue(name == u"light" ? ThemeMode::Light : name == u"dark" ? ThemeMode::Dark : ThemeMode::System);
    co_return;
}

// The mode is applied before the store write is awaited, so the look changes even if storing is
// slow. An exception from the store reaches whoever awaits this task.
QCoro::Task<> setThemeMode(Store& store, ThemeMode mode) {
    themeMode().setValue(mode);
    auto storing = store.set(QStringLiteral("theme"), themeModeName(mode));
    co_await std::move(storing);
}

Vr& Vr::instance() {
    static Vr* vr = new Vr;  // lives as long as the process: QML and C++ share it
    return *vr;
}

// QML singleton factory: hands the engine the process-wide instance and marks it C++-owned, so the
// JavaScript engine never deletes it.
Vr* Vr::create(QQmlEngine*, QJSEngine*) {
    Vr* vr = &instance();
    QJSEngine::setObjectOwnership(vr, QJSEngine::CppOwnership);
    return vr;
}

Vr::Vr() {
    // A 200 ms linear run of t from 0 to 1; each step becomes a palette in the valueChanged
    // handler below.
    animation_.setDuration(200);
    animation_.setEasingCurve(QEasingCurve::Linear);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) {
        // The target is read on every step from dark_, so the blend always heads for the
        // brightness apply last settled on, starting from from_.
        current_ = VrPalette::lerp(from_, theme(dark_ ? Brightness::Dark : Brightness::Light).palette, t.toReal());
        Q_EMIT paletteChanged();
    });
    // Any mode change, from QML or from loadThemeMode, tells bindings on mode and re-resolves the
    // palette with animation.
    connect(&themeMode(), &ThemeModeNotifier::changed, this, [this] {
        Q_EMIT modeChanged();
        apply(true);
    });
    // Without an application object the filter is not installed, and System mode then does not
    // track platform palette changes.
    if (qApp)
        qApp->installEventFilter(this);
    // The first resolution snaps without animation; current_ starts as the light palette.
    apply(false);
}

bool Vr::eventFilter(QObject* watched, QEvent* event) {
    // System mode follows the desktop's light or dark setting as it changes.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && themeMode().value() == ThemeMode::System)
        apply(true);
    // The event is passed on; the filter only observes.
    return QObject::eventFilter(watched, event);
}

// A test override wins. Otherwise the platform counts as dark when its window background is less
// light than its window text, for example lightness 30 against 230. Without a GUI application
// there is no palette to read, and light is assumed.
bool Vr::systemDark() const {
    if (forcedSystemDark_)
        return *forcedSystemDark_;
    if (!qobject_cast<QGuiApplication*>(qApp))
        return false;
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// Snaps without animation; nullopt returns to reading the platform palette.
void Vr::setSystemDark(std::optional<bool> dark) {
    forcedSystemDark_ = dark;
    apply(false);
}

void Vr::setMode(int mode) {
    // The enum order is System = 0, Light = 1, Dark = 2, so 5 gives Dark and -1 gives System.
    const auto value = static_cast<ThemeMode>(std::clamp(mode, 0, 2));
    if (store_) {
        // The capture-less coroutine takes store and mode as parameters, so they live in its frame
        // after the temporary lambda is destroyed. The task is not awaited, and a storing failure
        // is only logged.
        [](Store* store, ThemeMode m) -> QCoro::Task<> {
            try {
                co_await setThemeMode(*store, m);
            } catch (const std::exception& e) {
                qWarning("theme: cannot store the mode: %s", e.what());
            }
        }(store_, value);
    } else {
        // Without a store the mode changes for this run only.
        themeMode().setValue(value);
    }
}

void Vr::apply(bool animate) {
    const ThemeMode mode = themeMode().value();
    const bool dark = mode == ThemeMode::Dark || (mode == ThemeMode::System && systemDark());
    const VrPalette& target = theme(dark ? Brightness::Dark : Brightness::Light).palette;
    const bool brightnessChanged = dark != dark_;
    dark_ = dark;
    // Stopping first keeps a running transition from overwriting current_ later. Taking from_ from
    // current_ lets a change reversed mid-way continue from the blended colours.
    animation_.stop();
    // Only a brightness flip animates. A change that keeps the brightness, such as System to Light
    // on a light desktop, snaps and emits paletteChanged only if the colours differ.
    if (animate && brightnessChanged) {
        from_ = current_;
        animation_.start();
    } else if (!(current_ == target)) {
        current_ = target;
        Q_EMIT paletteChanged();
    }
    if (brightnessChanged)
        Q_EMIT themeChanged();
}

VrPalette Vr::of(QObject* context) const {
    // A null context gives the light palette whatever the mode.
    return context ? current_ : VrPalette::light();
}

QFont Vr::font(const QString& style) const {
    // The light theme's type scale serves both brightnesses, since buildTheme gives them the same
    // one. An unknown style falls back to bodyMedium.
    return lightTheme_.type.value(style, lightTheme_.type.value(QStringLiteral("bodyMedium"))).font;
}

// An unknown style yields a default TextStyle, so 0, the font's own line height.
qreal Vr::lineHeight(const QString& style) const { return lightTheme_.type.value(style).lineHeight; }

QFont Vr::mono(qreal size) const {
    QFont font(QStringLiteral("SourceCodePro"));
    // Same conversion as the type scale: 12 px gives 9 pt.
    font.setPointSizeF(pointsOf(size));
    font.setWeight(QFont::Medium);
    return font;
}

// The default, invalid colour yields the current muted text colour, so the result follows theme
// animations.
QColor Vr::monoColor(const QColor& color) const { return color.isValid() ? color : current_.textMuted; }

}  // namespace vostrel
