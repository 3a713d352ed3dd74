// The brand palette, the derived light and dark themes, the theme mode and its persistence.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vostrel {

class Store;

// The seventeen colour slots of one mode.
struct VrPalette {
    Q_GADGET
    Q_PROPERTY(QColor background MEMBER background)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor text MEMBER text)
    Q_PROPERTY(QColor textSecondary MEMBER textSecondary)
    Q_PROPERTY(QColor textMuted MEMBER textMuted)
    Q_PROPERTY(QColor border MEMBER border)
    Q_PROPERTY(QColor accent MEMBER accent)
    Q_PROPERTY(QColor accentStrong MEMBER accentStrong)
    Q_PROPERTY(QColor accentSoft MEMBER accentSoft)
    Q_PROPERTY(QColor onAccent MEMBER onAccent)
    Q_PROPERTY(QColor warning MEMBER warning)
    Q_PROPERTY(QColor warningSoft MEMBER warningSoft)
    Q_PROPERTY(QColor danger MEMBER danger)
    Q_PROPERTY(QColor dangerSoft MEMBER dangerSoft)
    Q_PROPERTY(QColor action MEMBER action)
    Q_PROPERTY(QColor onAction MEMBER onAction)
    Q_PROPERTY(QColor fieldFill MEMBER fieldFill)
    QML_VALUE_TYPE(vrPalette)

public:
    QColor background, surface, text, textSecondary, textMuted, border, accent, accentStrong, accentSoft,
        onAccent, warning, warningSoft, danger, dangerSoft, action, onAction, fieldFill;

    static VrPalette light();
    static VrPalette dark();
    // Slot by slot, t = 0 gives a, t = 1 gives b: how a theme change is animated.
    static VrPalette lerp(const VrPalette& a, const VrPalette& b, qreal t);
    bool operator==(const VrPalette&) const = default;
};

enum class Brightness { Light, Dark };

// Font point size for a size in device-independent pixels.
qreal pointsOf(qreal pixels);

// Colour roles derived from the palette (the names of the Material colour scheme).
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer, secondaryContainer, onSecondaryContainer,
        tertiaryContainer, onTertiaryContainer, error, onErrorContainer, errorContainer, surface, onSurface,
        onSurfaceVariant, surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest, outline, outlineVariant;
};

// One style of the type scale; lineHeight 0 means the font's own.
struct TextStyle {
    QFont font;
    qreal lineHeight = 0;
};

struct VrTheme {
    Brightness brightness = Brightness::Light;
    VrPalette palette;
    ColorScheme scheme;
    QHash<QString, TextStyle> type;  // "headlineMedium", ..., "labelLarge"
};

VrTheme buildTheme(Brightness brightness);

enum class ThemeMode { System, Light, Dark };
QString themeModeName(ThemeMode mode);

// The app-wide theme mode notifier (initially system).
class ThemeModeNotifier : public QObject {
    Q_OBJECT
public:
    ThemeMode value() const { return value_; }
    void setValue(ThemeMode mode);
Q_SIGNALS:
    void changed(vostrel::ThemeMode mode);

private:
    ThemeMode value_ = ThemeMode::System;
};
ThemeModeNotifier& themeMode();

// Reads "theme" from the store: "light", "dark", anything else system.
QCoro::Task<> loadThemeMode(Store& store);
// Applies the mode at once, then stores its name.
QCoro::Task<> setThemeMode(Store& store, ThemeMode mode);

// The current look for the views: the palette of the theme in force (animated over 200 ms when it
// changes), the type scale and the fonts. One instance for the app, shared with QML as `Vr`.
class Vr : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QColor background READ background NOTIFY paletteChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY paletteChanged)
    Q_PROPERTY(QColor text READ text NOTIFY paletteChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY paletteChanged)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY paletteChanged)
    Q_PROPERTY(QColor border READ border NOTIFY paletteChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged)
    Q_PROPERTY(QColor accentStrong READ accentStrong NOTIFY paletteChanged)
    Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY paletteChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY paletteChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY paletteChanged)
    Q_PROPERTY(QColor warningSoft READ warningSoft NOTIFY paletteChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY paletteChanged)
    Q_PROPERTY(QColor dangerSoft READ dangerSoft NOTIFY paletteChanged)
    Q_PROPERTY(QColor action READ action NOTIFY paletteChanged)
    Q_PROPERTY(QColor onAction READ onAction NOTIFY paletteChanged)
    Q_PROPERTY(QColor fieldFill READ fieldFill NOTIFY paletteChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    static Vr& instance();
    static Vr* create(QQmlEngine*, QJSEngine*);

    bool dark() const { return dark_; }
    int mode() const { return static_cast<int>(themeMode().value()); }
    // Used by the settings tab's segmented control; persisting goes through setThemeMode.
    void setMode(int mode);
    // The store the mode is persisted in (set once at start).
    void setStore(Store* store) { store_ = store; }

    const VrPalette& palette() const { return current_; }
    const VrTheme& theme(Brightness b) const { return b == Brightness::Dark ? darkTheme_ : lightTheme_; }

    // The palette of the theme in force; with no context (no theme) the light palette.
    Q_INVOKABLE vostrel::VrPalette of(QObject* context) const;
    // A type-scale style by name, and its line height (0: the font's own).
    Q_INVOKABLE QFont font(const QString& style) const;
    Q_INVOKABLE qreal lineHeight(const QString& style) const;
    // Monospaced figures: SourceCodePro 500 at the size; its colour is mono's colour or textMuted.
    Q_INVOKABLE QFont mono(qreal size) const;
    Q_INVOKABLE QColor monoColor(const QColor& color = QColor()) const;

    // Forces the system's brightness (the platform's palette is read otherwise): tests and screenshots.
    void setSystemDark(std::optional<bool> dark);

#define VR_SLOT(name) QColor name() const { return current_.name; }
    VR_SLOT(background) VR_SLOT(surface) VR_SLOT(text) VR_SLOT(textSecondary) VR_SLOT(textMuted) VR_SLOT(border)
    VR_SLOT(accent) VR_SLOT(accentStrong) VR_SLOT(accentSoft) VR_SLOT(onAccent) VR_SLOT(warning)
    VR_SLOT(warningSoft) VR_SLOT(danger) VR_SLOT(dangerSoft) VR_SLOT(action) VR_SLOT(onAction) VR_SLOT(fieldFill)
#undef VR_SLOT
    QString fontFamily() const { return QStringLiteral("Roboto"); }

Q_SIGNALS:
    void paletteChanged();
    void themeChanged();
    void modeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Vr();
    bool systemDark() const;
    void apply(bool animate);

    VrTheme lightTheme_ = buildTheme(Brightness::Light);
    VrTheme darkTheme_ = buildTheme(Brightness::Dark);
    VrPalette current_ = lightTheme_.palette;
    VrPalette from_;
    bool dark_ = false;
    std::optional<bool> forcedSystemDark_;
    QVariantAnimation animation_;
    Store* store_ = nullptr;
};

}  // namespace vostrel
