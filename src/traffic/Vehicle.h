#pragma once

#include <array>
#include <string>
#include <string_view>

/// One truck of the traffic: one line of the traffic file parsed by fixed columns, with the
/// times at which it enters and leaves the span currently analysed. Held by value, copied freely.
class Vehicle final {
public:
    /// Number of integer fields of a traffic-file record.
    static constexpr int recordFieldCount = 33;
    /// Length of a complete traffic-file record in characters.
    static constexpr int recordLength = 78;

    Vehicle() = default;
    /// Parses one traffic-file line (without its line end).
    explicit Vehicle(std::string_view line);
    Vehicle(const Vehicle&) = default;
    Vehicle& operator=(const Vehicle&) = default;
    virtual ~Vehicle() = default;

    /// 0-based number of the time stamp's day on the traffic calendar.
    int dayIndex() const;
    /// Time stamp in seconds from the calendar origin (midnight, day 1, month 1, year 5).
    double arrivalTime() const;
    /// The time at which this truck enters a span of the given length (m).
    double entryTimeOn(double spanLength) const;
    /// The time at which it leaves that span, having entered it at the given time.
    double exitTimeOn(double spanLength, double entry) const;
    /// Sets entryTime for a span of the given length (m).
    void computeEntryTime(double spanLength);
    /// Sets entryTime and exitTime for a span of the given length (m).
    void placeOnSpan(double spanLength);
    /// True when this truck's arrival time is strictly less than the other's.
    bool arrivesBefore(const Vehicle& other) const { return arrivalTime() < other.arrivalTime(); }

    /// A field chosen by code: 9 speed, 10 length, 12 direction, 13 lane; 0 for other codes.
    int attribute(int code) const;
    /// Sets a field chosen by code; only the speed (code 9) can be set, to a positive value.
    void setAttribute(int code, int value);

    /// Axle weight i (0.1 t) for i in 1..8; any other i gives axle weight 9.
    int axleWeight(int i) const;
    /// Axle spacing i (0.1 m) for i in 1..7; any other i gives axle spacing 8.
    int axleSpacing(int i) const;

    /// The 33 record fields in file order; values below 0 or above 9999 read as 0.
    std::array<int, recordFieldCount> recordFields() const;
    /// The record as a traffic-file line (78 characters when every value fits its columns).
    std::string formatRecord() const;
    /// Appends formatRecord() to out without a temporary string.
    void appendRecord(std::string& out) const;

    double exitTime = 0.0;
    double entryTime = 0.0;
    int headCode = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int hundredths = 0;
    int grossWeight = 0;
    int length = 0;
    int axleCount = 0;
    int direction = 0;
    int lane = 0;
    int spareCode = 0;
    /// Axle weights and spacings interleaved in file order: weight 1, spacing 1, ..., weight 9.
    std::array<int, 17> axleData{};
    int endCode = 0;
    int monthsPerYear = 10;
    int daysPerMonth = 25;
    /// Speed in 0.1 m/s.
    int speed = 0;
};
