#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "settings/RunSettings.h"

/// The value lines of a settings file as written, kept to name a rejected value exactly.
struct SettingsText {
    std::string trafficFileName;
    std::string spanCount;
    std::vector<std::string> spanLengths;
    std::string loadEffectCount;
    std::string blockDays;
    std::string blockSeconds;
    std::string writeTimeHistory;
    std::string storeAllEvents;
    std::string timeStep;
    std::string skipIdleTime;
    std::string useConstantSpeed;
    std::string constantSpeed;
    std::string minimumGrossWeight;
};

/// Name of the settings file in the working directory.
inline constexpr const char* settingsFileName = "VRin.txt";

/// Reads the settings from a stream into data and returns the value texts as read.
SettingsText readSettings(RunSettings& data, std::istream& in);

/// Reads "VRin.txt" of the working directory into data. Returns nothing when the file cannot
/// be opened (or names a directory).
std::optional<SettingsText> readSettings(RunSettings& data);

/// Checks the settings that would make the analysis meaningless or overflow their types.
/// Returns the line for the standard error ("Invalid setting: ...") of the first one found.
std::optional<std::string> checkSettings(const RunSettings& data, const SettingsText& text);
