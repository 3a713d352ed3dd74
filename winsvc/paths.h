// Where the service keeps its files: the "Vostrel" folder inside the machine-wide program-data folder.
#pragma once

#include <string>

namespace vr {

// Joins a directory and a name with exactly one separator.
std::string joinPath(const std::string& dir, const std::string& name);

std::string dataDir();  // $ProgramData/Vostrel; ProgramData defaults per platform
std::string tokenPath();
std::string confPath();
std::string lastPath();
std::string resumePath();
std::string autoconnectPath();
std::string reportsLogPath();

inline constexpr const char* kManagerService = "VostrelManager";
inline constexpr const char* kTunnelName = "vostrel";
inline constexpr const char* kTunnelService = "AmneziaWGTunnel$vostrel";

}  // namespace vr
