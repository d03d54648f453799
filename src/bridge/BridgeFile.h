#pragma once

#include <optional>
#include <string>

#include "bridge/BridgeSet.h"

/// Reads and checks the bridge file (TOML) and the tables it names into bridges. Returns the
/// line for the standard error of the first problem found, "Invalid bridge: FILE:LINE: ...",
/// and then leaves bridges empty; returns nothing when bridges holds the file's bridges.
std::optional<std::string> readBridgeFile(const std::string& fileName, BridgeSet& bridges);
