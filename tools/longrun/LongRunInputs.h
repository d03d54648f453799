#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "longrun/LongRunCommand.h"
#include "longrun/ReplicateAnalysis.h"
#include "settings/RunSettings.h"
#include "traffic/TrafficCommand.h"
#include "traffic/TrafficRecord.h"

/// The inputs of a long run, read and checked: the command line, the traffic model of its
/// options (with the record, when there is one) and the settings of the working directory.
class LongRunInputs {
public:
    LongRunInputs() = default;
    LongRunInputs(const LongRunInputs&) = delete;
    LongRunInputs& operator=(const LongRunInputs&) = delete;
    virtual ~LongRunInputs() = default;

    /// Reads the command line and, unless it asks for help or the version, the record. Returns
    /// 0 when the run can go on, else the exit status (the message on err).
    int readCommand(const std::vector<std::string>& args, std::ostream& err);
    /// Reads and checks VRin.txt. Returns 0 when the run can go on, else the exit status.
    int readSettings(std::ostream& err);

    /// The trucks of replicate r.
    TrafficSource source(int replicate) const;
    /// Replicate r analysed; with cores, its spans side by side on them (see analyseReplicate).
    ReplicateResult analyse(int replicate, Cores* cores = nullptr) const;
    /// The trucks of a replicate, or a little more than expected of a record's flow.
    std::size_t expectedTrucks() const;
    /// The traffic record of --from; empty for synthetic traffic.
    const std::string& trafficRecordFile() const { return traffic_.recordFile; }
    /// One line on the traffic model, for the console and the run's record.
    std::string description() const;

    LongRunCommand command;
    RunSettings settings;

private:
    TrafficCommand traffic_;
    RecordReading reading_;
};
