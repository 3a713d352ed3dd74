# The friends tab and the QR code item it draws the invite link with.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
list(APPEND area_libs PkgConfig::QRENCODE)
set(friends_qml FriendsTab)
set(friends_sources
  friends/friendstabstate.cpp friends/friendstabstate.h
  friends/vrqrcode.cpp friends/vrqrcode.h)
set(friends_tests friends_test)
