// The GUI-side platform facilities the screens use: fonts, clipboard, URL opener.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace vostrel {

// Registers the font files shipped in the "fonts" folder next to the program; returns how many loaded.
int loadFonts();

// Picks Qt Quick's software renderer on Linux machines without a GPU render node, where OpenGL would
// be Mesa's llvmpipe: four times slower to start and twice the memory for these flat, 2D screens.
// An explicit QT_QUICK_BACKEND or QSG_RHI_BACKEND wins. Call before the first window exists.
void chooseRenderer();
// The clipboard's text, or nullopt when it holds none.
std::optional<QString> clipboardText();
// Hands a web page to the user's default browser.
bool openUrl(const QUrl& url);

}  // namespace vostrel
