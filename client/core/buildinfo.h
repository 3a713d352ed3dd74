// Facts fixed when the app is built: build number, version text, built-in backend base URL.
#pragma once

#include <QString>

namespace vostrel {

inline constexpr int kBuildNumber = VOSTREL_BUILD_NUMBER;
inline const QString kVersionText = QStringLiteral(VOSTREL_VERSION_TEXT);
inline const QString kDefaultBaseUrl = QStringLiteral(VOSTREL_BACKEND_URL);

}  // namespace vostrel
