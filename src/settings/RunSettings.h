#pragma once

#include <string>
#include <vector>

/// The settings of a run as the settings file gives them: values only. Read once, then shared
/// read-only by every span and thread of the run.
struct RunSettings {
    /// The leading integer of the first 14 characters of text: white space, an optional sign,
    /// decimal digits; 0 when there is none. Values beyond the int range saturate.
    static int parseInt(std::string text);
    /// The leading decimal number of the first 14 characters of text: white space, an optional
    /// sign, digits with at most one decimal point, an optional exponent; 0 when there is none.
    /// A magnitude beyond the double range reads as infinity.
    static double parseDouble(std::string text);

    void addSpanLength(double length) { spanLengths.push_back(length); }

    std::string trafficFileName;
    int spanCount = 0;
    std::vector<double> spanLengths;
    int loadEffectCount = 3;
    /// Block size in seconds: the days and the seconds of the settings file together.
    int blockSize = 0;
    bool writeTimeHistory = false;
    bool storeAllEvents = false;
    double timeStep = 0.0;
    bool skipIdleTime = false;
    bool useConstantSpeed = true;
    /// km/h.
    double constantSpeed = 85.0;
    /// 0.1 t.
    int minimumGrossWeight = 35;
    int monthsPerYear = 10;
    int daysPerMonth = 25;
    /// The event occurrence frequencies file, one block per span.
    std::string frequencyFileName = "EvProb.txt";
};
