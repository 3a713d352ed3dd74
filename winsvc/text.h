// Text forms the service's messages, logs and configuration files are written in.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vr::text {

// The argument in double quotes with backslash escapes for quotes, backslashes and
// non-printable characters (the form an unknown command is shown in).
std::string quote(std::string_view s);

// A duration as hours, minutes and seconds ("1m30s", "1.5s", "2m0s") or, under a second, in
// smaller units ("500ms", "1.5µs"); zero is "0s".
std::string duration(std::chrono::nanoseconds d);

// A double in its shortest general form: plain when the decimal exponent lies in [-4, 5],
// otherwise exponent form with a sign and at least two digits ("1e+06", "1e-05").
std::string number(double v);

// "2026-10-07T01:36:56Z": the moment in UTC, whole seconds.
std::string rfc3339Utc(std::chrono::system_clock::time_point t);

// "2026/10/07 01:36:56 ": local date and time, the prefix of every error line.
std::string localStamp(std::chrono::system_clock::time_point t);

// The reason phrase of an HTTP status code ("OK", "Not Found"); empty when unknown.
std::string_view reasonPhrase(int status);

// "200 OK": a status code, a blank and its reason phrase.
std::string statusLine(int status);

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view s);

std::string lowerHex(const unsigned char* data, size_t n);

}  // namespace vr::text
