#include "longrun/PooledResults.h"

#include <algorithm>

#include "events/LoadingEvent.h"
#include "platform/ResultSet.h"
#include "text/NumberText.h"

namespace {

const char* const separatorLine = "--------------------------\n";

}  // namespace

PooledResults::PooledResults(const RunSettings& settings, ResultSet* results)
    : settings_(settings), results_(results) {
    const int spans = std::min(settings.spanCount, static_cast<int>(settings.spanLengths.size()));
    for (int s = 0; s < spans; ++s) {
        Span& span = spans_.emplace_back();
        span.length = settings.spanLengths[static_cast<std::size_t>(s)];
        span.stem = "Span_" + toText(span.length);
        span.counts.resize(static_cast<std::size_t>(settings.loadEffectCount));
    }
    // A block without an event of its truck count holds the fresh event of the tables.
    LoadingEvent fresh(1, settings.loadEffectCount);
    for (std::int32_t i = 0; i < fresh.effectCount; ++i) {
        fresh.formatEffectMaximum(i, freshBody_, true);
    }
}

std::string PooledResults::path(const std::string& name, bool last) const {
    if (results_ == nullptr) {
        return name;
    }
    return results_->place(name, last ? ResultSet::Order::last : ResultSet::Order::inTurn);
}

bool PooledResults::write(Span& span, std::int32_t n, const std::string& text) {
    std::ofstream& file = *span.files[static_cast<std::size_t>(n - 1)];
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) {
        failedFile = span.stem + "_ABS_" + toText(static_cast<int>(n)) + ".txt";
        return false;
    }
    return true;
}

bool PooledResults::openFile(Span& span, std::int32_t n) {
    const std::string name = span.stem + "_ABS_" + toText(static_cast<int>(n)) + ".txt";
    auto file = std::make_unique<std::ofstream>(path(name),
                                                std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file->is_open()) {
        failedFile = name;
        return false;
    }
    span.files.push_back(std::move(file));
    std::string text;
    std::int64_t number = 0;
    for (const std::int32_t blocks : span.replicateBlocks) {
        for (std::int32_t b = 0; b < blocks; ++b) {
            text += std::to_string(++number);
            text.push_back('\n');
            text += freshBody_;
        }
        if (!write(span, n, text)) {
            return false;
        }
        text.clear();
    }
    return true;
}

bool PooledResults::add(const ReplicateResult& replicate) {
    for (std::size_t s = 0; s < spans_.size() && s < replicate.spans.size(); ++s) {
        Span& span = spans_[s];
        const ReplicateSpan& result = replicate.spans[s];
        while (static_cast<std::int32_t>(span.files.size()) < result.maxTrucks) {
            if (!openFile(span, static_cast<std::int32_t>(span.files.size()) + 1)) {
                return false;
            }
        }
        std::string text;
        for (std::int32_t n = 1; n <= static_cast<std::int32_t>(span.files.size()); ++n) {
            const std::vector<std::string>* bodies =
                static_cast<std::size_t>(n) <= result.bodies.size()
                    ? &result.bodies[static_cast<std::size_t>(n - 1)]
                    : nullptr;
            text.clear();
            for (std::int32_t b = 0; b < result.blockCount; ++b) {
                text += std::to_string(span.blocksBefore + b + 1);
                text.push_back('\n');
                text += bodies != nullptr ? (*bodies)[static_cast<std::size_t>(b)] : freshBody_;
            }
            if (!write(span, n, text)) {
                return false;
            }
        }
        span.replicateBlocks.push_back(result.blockCount);
        span.blocksBefore += result.blockCount;

        // The counts grow to the largest truck count of any replicate.
        const auto trucks = static_cast<std::size_t>(std::max(span.maxTrucks, result.maxTrucks));
        span.maxTrucks = static_cast<std::int32_t>(trucks);
        for (std::size_t i = 0; i < span.counts.size() && i < result.counts.size(); ++i) {
            auto& table = span.counts[i];
            table.resize(trucks);
            for (auto& row : table) {
                row.resize(trucks, 0);
            }
            for (std::size_t p = 0; p < result.counts[i].size(); ++p) {
                for (std::size_t c = 0; c < result.counts[i][p].size(); ++c) {
                    table[p][c] += result.counts[i][p][c];
                }
            }
        }
    }
    return true;
}

bool PooledResults::writeFrequencies() {
    for (Span& span : spans_) {
        for (std::size_t n = 1; n <= span.files.size(); ++n) {
            std::ofstream& file = *span.files[n - 1];
            file.close();
            if (file.fail()) {
                failedFile = span.stem + "_ABS_" + toText(static_cast<int>(n)) + ".txt";
                return false;
            }
        }
    }
    // The layout of the program's frequencies blocks, with counts in 64 bits: summed over
    // many replicates they may pass the 32 bits of one run's table.
    std::string text;
    for (const Span& span : spans_) {
        text += separatorLine;
        text += "Bridge Length: " + toText(span.length) + "\n";
        text += separatorLine;
        for (std::size_t i = 0; i < span.counts.size(); ++i) {
            text += "Effect " + toText(static_cast<int>(i) + 1) + ":\n";
            text += separatorLine;
            const auto n = static_cast<std::size_t>(span.maxTrucks);
            for (std::size_t r = 0; r < n; ++r) {
                for (std::size_t c = 0; c < n; ++c) {
                    const auto& table = span.counts[i];
                    text +=
                        std::to_string(r < table.size() && c < table[r].size() ? table[r][c] : 0);
                    text.append(16, ' ');
                }
                text.push_back('\n');
            }
            text += "\n\n";
        }
    }
    std::ofstream file(path(settings_.frequencyFileName, true),
                       std::ios::out | std::ios::trunc | std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (file.fail()) {
        failedFile = settings_.frequencyFileName;
        return false;
    }
    return true;
}
