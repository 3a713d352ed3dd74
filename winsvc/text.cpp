// Text forms shared by the command line, the control API, the configuration and the logs.
#include "text.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace vr::text {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or -1 for an
// invalid byte (i advances by one).
long decodeRune(std::string_view s, size_t& i) {
    // ASCII bytes below 0x80 are their own code point and take one byte.
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { ++i; return b; }
    // Leads 0xC2–0xDF give two bytes, from 0xE0 three, and 0xF0–0xF4 four. Leads 0x80–0xC1 get
    // length 0, which refuses continuation bytes and the overlong two-byte leads 0xC0 and 0xC1.
    int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the input is refused. Advancing by only one byte lets the
    // caller try the next byte as a new start.
    if (len == 0 || i + len > s.size()) { ++i; return -1; }
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "é" (C3 A9), cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    long cp = b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        // A byte that is not of the form 10xxxxxx ends the sequence. Only the lead byte is
        // consumed, so the caller escapes just that byte and then looks at the next one.
        if ((c & 0xC0) != 0x80) { ++i; return -1; }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Three-byte results below 0x800 and four-byte results below 0x10000 could have been written
    // shorter, so they are refused as overlong.
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    // Values above 0x10FFFF and UTF-16 surrogate halves are not code points, so they are refused
    // the same way as bad bytes.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return -1; }
    i += len;
    return cp;
}

bool printable(long cp) {
    // Refuses C0 controls and DEL. Tab, newline and the like never reach this check, because quote
    // escapes them by name first.
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp <= 0x9F) return false;  // C1 controls
    // Soft hyphen, zero-width and direction marks, and line/paragraph separators are invisible or
    // reorder text, so they are escaped as well.
    if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E)) return false;
    // The mask catches U+FFFE and U+FFFF together with the last two code points of every plane,
    // such as 0x1FFFE.
    if ((cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp & 0xFFFE) == 0xFFFE) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    return true;
}

// The buffer holds a two-character prefix, at most eight digits and the NUL. This fits every width
// quote passes, because code points stay at or below 0x10FFFF.
void appendHex(std::string& out, const char* prefix, unsigned long v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*lx", prefix, width, v);
    out += buf;
}

// Writes the fraction of v with prec digits, dropping trailing zeros; returns v without them.
uint64_t putFrac(std::string& rev, uint64_t v, int prec) {
    // Digits come least significant first, and the ones before the first nonzero digit are
    // dropped. For 500000000 with prec 9, eight zeros are skipped, "5" is written, then ".", and 0
    // is returned.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        auto digit = v % 10;
        print = print || digit != 0;
        if (print) rev += char('0' + digit);
        v /= 10;
    }
    // The point goes in only when a digit was written, so whole values print with no fraction.
    if (print) rev += '.';
    return v;
}

void putInt(std::string& rev, uint64_t v) {
    // Zero must still yield one digit, as in "2m0s".
    if (v == 0) { rev += '0'; return; }
    while (v > 0) { rev += char('0' + v % 10); v /= 10; }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        long cp = decodeRune(s, i);
        // Invalid bytes are shown as \xNN of the raw byte, never as a code point.
        if (cp < 0) { appendHex(out, "\\x", static_cast<unsigned char>(s[start]), 2); continue; }
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\v': out += "\\v"; continue;
        }
        // Printable characters are copied as their original bytes, so valid UTF-8 passes through
        // unchanged.
        if (printable(cp)) { out.append(s.substr(start, i - start)); continue; }
        if (cp < 0x80) appendHex(out, "\\x", cp, 2);
        else if (cp < 0x10000) appendHex(out, "\\u", cp, 4);
        else appendHex(out, "\\U", cp, 8);
    }
    out += '"';
    return out;
}

std::string duration(std::chrono::nanoseconds d) {
    auto n = d.count();
    bool neg = n < 0;
    // Subtracting in unsigned arithmetic gives the magnitude of even the most negative count
    // without signed overflow.
    uint64_t u = neg ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    std::string rev;  // built backwards
    if (u < 1000000000ULL) {
        if (u == 0) return "0s";
        rev += 's';
        int prec;
        if (u < 1000ULL) { prec = 0; rev += 'n'; }
        else if (u < 1000000ULL) { prec = 3; rev += "\xB5\xC2"; }  // "µ" reversed
        else { prec = 6; rev += 'm'; }
        // 1500 ns gives prec 3: the fraction "5." is written (reversed), then the integer 1, so
        // the result reads "1.5µs".
        u = putFrac(rev, u, prec);
        putInt(rev, u);
    } else {
        rev += 's';
        // For 90 s, the nine fraction digits are all zero, so nothing is written and 90 is
        // returned. Then 90 % 60 = 30 gives "30s", and 1 is carried into the minutes, giving
        // "1m30s".
        u = putFrac(rev, u, 9);
        putInt(rev, u % 60);
        u /= 60;
        if (u > 0) {
            rev += 'm';
            putInt(rev, u % 60);
            u /= 60;
            if (u > 0) { rev += 'h'; putInt(rev, u); }
        }
    }
    if (neg) rev += '-';
    // Reversing restores the normal order, including the "µ" bytes and the leading "-".
    return {rev.rbegin(), rev.rend()};
}

std::string number(double v) {
    char buf[64];
    // Scientific output without a precision is the shortest form that reads back to the same
    // double, so only the digits and the exponent need moving.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";
    std::string sci(buf, end);
    if (sci == "inf") return "+Inf";
    if (sci == "-inf") return "-Inf";
    // NaN may come out as "nan" or "-nan", so any spelling that contains "nan" maps to "NaN".
    if (sci.find("nan") != std::string::npos) return "NaN";
    std::string sign;
    if (sci[0] == '-') { sign = "-"; sci.erase(0, 1); }
    auto epos = sci.find('e');
    std::string digits;
    // The digits without the point give the mantissa. Together with the exponent, they place the
    // point in every branch below.
    for (char c : sci.substr(0, epos)) if (c != '.') digits += c;
    int exp = std::stoi(sci.substr(epos + 1));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Zero keeps its sign, so -0.0 becomes "-0".
    if (digits == "0") return sign + "0";
    // Example: 1e6 has exponent 6 and prints as "1e+06". 1.25e-5 has exponent -5 and prints as
    // "1.25e-05". Exponents from -4 to 5 print plain.
    if (exp < -4 || exp >= 6) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        return out + e;
    }
    // For 0.00012 (digits "12", exponent -4), three zeros follow "0.", giving "0.00012".
    if (exp < 0) return sign + "0." + std::string(size_t(-exp - 1), '0') + digits;
    // When all digits fall left of the point, zeros fill up to the exponent: 100 (digits "1",
    // exponent 2) becomes "100".
    if (size_t(exp) + 1 >= digits.size()) return sign + digits + std::string(exp + 1 - digits.size(), '0');
    // 1234.5 (digits "12345", exponent 3) splits after four digits, giving "1234.5".
    return sign + digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
}

std::string rfc3339Utc(std::chrono::system_clock::time_point t) {
    // Converting to time_t drops the sub-second part, so only whole seconds are written.
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    // The date and time always fill 20 characters, which fits the 32-byte buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string localStamp(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    // The trailing blank belongs to the stamp, so callers append the message directly.
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return buf;
}

std::string_view reasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Request Entity Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

std::string statusLine(int status) {
    // An unknown code still gets the blank: 599 gives "599 ".
    return std::to_string(status) + " " + std::string(reasonPhrase(status));
}

std::string_view trim(std::string_view s) {
    // These are the ASCII white-space characters. No locale is consulted, and the result points
    // into the caller's data.
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string lowerHex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    // Each byte becomes two characters, high nibble first. With n = 0 the result is empty.
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

}  // namespace vr::text
