// Session reports to the backend ("on", "alive" every 15 minutes, "off") and the report log.
#pragma once

#include <string>

#include "manager.h"

namespace vr {

void startReporting(manager& m, const Description& desc, const std::string& via);
void stopReporting(manager& m);
void postReport(const Deps& d, const Description& desc, const std::string& state, const std::string& via);

// The report message: six text members in the order of their names.
std::string reportMessage(const Description& desc, const std::string& state, const std::string& via);

// Appends "<UTC time> <tag> <text>" to "reports.log", trimming a log over 16384 bytes to its last
// 8192 first. Appends are serialised so that no line is lost.
void logReport(const Deps& d, const std::string& tag, const std::string& text);

}  // namespace vr
