// Windows command-line quoting and splitting, shared by every platform's service manager.
#include "scm.h"

namespace vr::scm {

// An argument is wrapped in quotes only when it holds a space or tab. Any quote in it is escaped,
// so a"b becomes a\"b.
std::string quoteArg(const std::string& s) {
    if (s.empty()) return "\"\"";
    bool needsQuotes = s.find_first_of(" \t") != std::string::npos;
    bool special = needsQuotes || s.find('"') != std::string::npos;
    if (!special) return s;
    std::string out;
    if (needsQuotes) out += '"';
    size_t slashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote. For example,
            // \" becomes \\\".
            out.append(slashes + 1, '\\');  // backslashes before a quote are doubled, the quote escaped
            slashes = 0;
        } else {
            slashes = 0;
        }
        out += c;
    }
    if (needsQuotes) {
        // Trailing backslashes are doubled only before the closing quote. For example, "a b\" is
        // written as "a b\\".
        out.append(slashes, '\\');  // so the closing quote is not escaped
        out += '"';
    }
    return out;
}

std::string commandLine(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += quoteArg(a);
    }
    return out;
}

// Outside quotes, spaces and tabs end an argument. 2n backslashes before a quote give n
// backslashes and let the quote toggle quoting. 2n+1 give n backslashes and a literal quote.
// Backslashes anywhere else stay as they are.
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') { ++slashes; ++i; }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    // With an even count the quote is left in place, so the next pass toggles
                    // quoting.
                    if (slashes % 2 == 1) { arg += '"'; ++i; }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, a doubled quote yields one literal quote and quoting stays on.
                if (quoted && i + 1 < n && line[i + 1] == '"') { arg += '"'; i += 2; continue; }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // A lone "" yields an empty argument, while trailing whitespace adds none.
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace vr::scm
