// Theme mode persistence, the animated palette, the logo's geometry.
#include "logo.h"
#include "theme.h"
#include "uitest.h"

#include <QPainter>

using namespace vostrel;
using namespace vostrel::test;

// Only the exact lowercase names "light", "dark" and "system" select a mode. A name with other
// capitals ("Dark"), an unknown name or a missing key all load as System.
TEST(ThemeMode, LoadReadsOnlyExactNames) {
    // A stored value of nullopt means the "theme" key is removed before loading, not set to some
    // value.
    const struct {
        std::optional<QString> stored;
        ThemeMode expected;
    } cases[] = {
        {QStringLiteral("light"), ThemeMode::Light}, {QStringLiteral("dark"), ThemeMode::Dark},
        {QStringLiteral("system"), ThemeMode::System}, {QStringLiteral("Dark"), ThemeMode::System},
        {QStringLiteral("blue"), ThemeMode::System}, {std::nullopt, ThemeMode::System},
    };
    ApiHarness h;
    for (const auto& c : cases) {
        // Before each case the mode is set to something other than the expected one, so a load
        // that changed nothing fails. For example, expected Light gets Dark beforehand, while
        // expected Dark or System gets Light.
        themeMode().setValue(ThemeMode::Light == c.expected ? ThemeMode::Dark : ThemeMode::Light);
        if (c.stored)
            run(h.api->store().set(QStringLiteral("theme"), *c.stored));
        else
            run(h.api->store().remove(QStringLiteral("theme")));
        // loadThemeMode returns a task; run drives it to completion before the shared mode is
        // read.
        run(loadThemeMode(h.api->store()));
        // The stored name, or "(none)", is streamed so a failure shows which case broke.
        EXPECT_EQ(themeMode().value(), c.expected) << c.stored.value_or(QStringLiteral("(none)")).toStdString();
    }
    // themeMode() is one shared object across tests, so it is put back to System for the tests
    // that follow.
    themeMode().setValue(ThemeMode::System);
}

// setThemeMode switches the in-memory mode and emits changed during the call itself. Writing the
// name to the store only happens when the returned task is run.
TEST(ThemeMode, SetAppliesAtOnceThenStoresTheName) {
    ApiHarness h;
    int changes = 0;
    // The connection's context is the harness's Api, so it goes away with the harness instead of
    // outliving the test.
    QObject::connect(&themeMode(), &ThemeModeNotifier::changed, h.api.get(), [&] { ++changes; });
    auto task = setThemeMode(h.api->store(), ThemeMode::Dark);
    // Checked before run(task): the new mode is already visible and has been announced once.
    EXPECT_EQ(themeMode().value(), ThemeMode::Dark);
    EXPECT_EQ(changes, 1);
    run(std::move(task));
    // After the task runs, the store holds the lowercase name of the mode.
    EXPECT_EQ(h.api->store().value(QStringLiteral("theme")), QStringLiteral("dark"));
    run(setThemeMode(h.api->store(), ThemeMode::System));
    EXPECT_EQ(h.api->store().value(QStringLiteral("theme")), QStringLiteral("system"));
}

TEST(Vr, PaletteFollowsTheModeWithAnAnimation) {
    Vr& vr = Vr::instance();
    // With the desktop reported as light, System mode later resolves to the light palette.
    vr.setSystemDark(false);
    themeMode().setValue(ThemeMode::Light);
    // Waits because an earlier test may have left a palette transition running.
    ASSERT_TRUE(waitUntil([&] { return vr.palette() == VrPalette::light(); }));
    QElapsedTimer clock;
    clock.start();
    themeMode().setValue(ThemeMode::Dark);
    // dark() turns true at once, while palette() is still moving towards the dark colours.
    EXPECT_TRUE(vr.dark());
    EXPECT_FALSE(vr.palette() == VrPalette::dark()) << "the change should be animated, not immediate";
    ASSERT_TRUE(waitUntil([&] { return vr.palette() == VrPalette::dark(); }, std::chrono::seconds(2)));
    // The transition must take at least 180 ms from the mode change until the palette equals the
    // dark one.
    EXPECT_GE(clock.elapsed(), 180);

    // System mode follows the desktop's brightness.
    themeMode().setValue(ThemeMode::System);
    ASSERT_TRUE(waitUntil([&] { return vr.palette() == VrPalette::light(); }, std::chrono::seconds(2)));
    // In System mode dark() follows setSystemDark directly.
    vr.setSystemDark(true);
    EXPECT_TRUE(vr.dark());
    // The desktop is reset to light so later tests start from the same state.
    vr.setSystemDark(false);
}

TEST(Vr, OfWithoutAThemeIsTheLightPalette) {
    Vr& vr = Vr::instance();
    vr.setSystemDark(true);
    themeMode().setValue(ThemeMode::Dark);
    ASSERT_TRUE(waitUntil([&] { return vr.palette() == VrPalette::dark(); }, std::chrono::seconds(2)));
    QObject context;
    // With a null context of() gives the light palette even while the current theme is dark. With
    // a real object it gives the current, dark, palette.
    EXPECT_TRUE(vr.of(nullptr) == VrPalette::light());
    EXPECT_TRUE(vr.of(&context) == VrPalette::dark());
    themeMode().setValue(ThemeMode::System);
    vr.setSystemDark(false);
}

// For both brightnesses the scheme's roles are copies of palette colours: primary of accent,
// surface of background, surfaceContainerHigh of surface, outline of border and error of danger.
TEST(Theme, DerivedRolesAndTypeScale) {
    for (Brightness b : {Brightness::Light, Brightness::Dark}) {
        const VrTheme t = buildTheme(b);
        const VrPalette& p = t.palette;
        EXPECT_EQ(t.scheme.primary, p.accent);
        EXPECT_EQ(t.scheme.surface, p.background);
        EXPECT_EQ(t.scheme.surfaceContainerHigh, p.surface);
        EXPECT_EQ(t.scheme.outline, p.border);
        EXPECT_EQ(t.scheme.error, p.danger);
    }
    // Pins the exact dark background colour.
    EXPECT_EQ(buildTheme(Brightness::Dark).palette.background, QColor::fromRgba(0xFF0A0E17));
    const VrTheme t = buildTheme(Brightness::Light);
    EXPECT_EQ(t.type.size(), 9);
    // The expected size goes through pointsOf, so the unit conversion is left to that helper
    // rather than to a literal here.
    EXPECT_DOUBLE_EQ(t.type.value(QStringLiteral("bodySmall")).font.pointSizeF(), pointsOf(13.5));
    EXPECT_EQ(t.type.value(QStringLiteral("titleMedium")).font.weight(), 600);
    EXPECT_DOUBLE_EQ(t.type.value(QStringLiteral("headlineSmall")).lineHeight, 1.25);
}

TEST(Logo, GeometryOfSize72) {
    const LogoGeometry g = logoGeometry(QSizeF(72, 72));
    // Both measures are fractions of the 72-pixel side: 9.36 = 0.13 × 72 and 18.72 = 0.26 × 72.
    EXPECT_DOUBLE_EQ(g.strokeWidth, 9.36);
    EXPECT_DOUBLE_EQ(g.cornerRadius, 18.72);
    // The check is a three-point polyline at fixed fractions of the size. At 72 it runs from
    // (15.84, 37.44) through (30.24, 51.12) to (56.88, 22.32).
    ASSERT_EQ(g.check.elementCount(), 3);
    EXPECT_EQ(QPointF(g.check.elementAt(0)), QPointF(0.22 * 72, 0.52 * 72));
    EXPECT_EQ(QPointF(g.check.elementAt(1)), QPointF(0.42 * 72, 0.71 * 72));
    EXPECT_EQ(QPointF(g.check.elementAt(2)), QPointF(0.79 * 72, 0.31 * 72));

    // Drawn: green corners are cut by the radius, the check's middle point is white.
    QImage image(72, 72, QImage::Format_ARGB32);
    // A transparent fill makes any pixel the logo leaves unpainted read alpha 0.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintLogo(painter, QSizeF(72, 72));
    // The painter is ended so that all drawing is finished before pixels are read.
    painter.end();
    // The corner pixel lies outside the rounded square of radius 18.72, so it stays transparent.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // (36, 10) lies inside the square and above the check, so it shows the plain logo green.
    EXPECT_EQ(image.pixelColor(36, 10), kLogoGreen);
    // int(30.24) = 30 and int(51.12) − 1 = 50, one pixel above the check's middle point. That is
    // well inside the 9.36-wide white stroke.
    EXPECT_EQ(image.pixelColor(int(0.42 * 72), int(0.71 * 72) - 1), QColor(Qt::white));
}
