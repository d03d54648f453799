#pragma once

/// One axle of a truck on the span, with its position at the current step.
class AxleLoad final {
public:
    AxleLoad(int axleNumber, double referenceTime, double speed, double position, double weight,
             int direction, int lane = 0)
        : referenceTime(referenceTime),
          axleNumber(axleNumber),
          speed(speed),
          position(position),
          weight(weight),
          direction(direction),
          lane(lane) {}
    AxleLoad(const AxleLoad&) = default;
    AxleLoad& operator=(const AxleLoad&) = default;
    virtual ~AxleLoad() = default;

    /// The axle's position at time t: distance from end B towards end A.
    double positionAt(double t) const {
        const double s = direction == 1 ? 1.0 : -1.0;
        return (t - referenceTime) * s * speed;
    }
    /// Moves the axle to time t.
    void updatePosition(double t) { position = positionAt(t); }

    /// Time at which this axle passes end B (s).
    double referenceTime;
    /// Running number of the axle within its list, from 1.
    int axleNumber;
    /// Speed of the truck (m/s).
    double speed;
    /// Distance from end B towards end A at the current step (m).
    double position;
    /// Axle weight (kN).
    double weight;
    /// Direction of travel of the truck.
    int direction;
    /// The lane of a user's bridge the truck travels on (0 on a built-in span).
    int lane;
};
