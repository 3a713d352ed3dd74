// The GUI-side platform facilities the screens use: fonts, clipboard, URL opener.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace vostrel {

// Registers the font files shipped in the "fonts" folder next to the program; returns how many loaded.
int loadFonts();
// The clipboard's text, or nullopt when it holds none.
std::optional<QString> clipboardText();
// Hands a web page to the user's default browser.
bool openUrl(const QUrl& url);

}  // namespace vostrel
