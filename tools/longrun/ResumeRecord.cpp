/*
 * Saves and reloads the state of a long run as a text of keyed lines and counted blocks, closed by
 * a hash of all the bytes before it. The writer builds the whole text in memory, puts it in a
 * temporary file and renames that over the record. The reader checks the closing hash first, then
 * takes the fields from the front in the order they were written, so a change to one side needs
 * the same change to the other.
 */
#include "longrun/ResumeRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

constexpr const char* heading = "velmorantide-longrun resume record\n";

// Passing an earlier result as the start continues that hash: b hashed from the hash of a equals
// the hash of a and b joined. inputsFingerprint chains its parts this way.
std::uint64_t hashOf(const std::string& bytes, std::uint64_t hash = 0xcbf29ce484222325ULL) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool readWhole(const std::string& name, std::string& bytes) {
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::string text(const ResumeRecord& record) {
    char seconds[64];
    // %a writes the double in hexadecimal, so strtod gets back exactly the same value.
    std::snprintf(seconds, sizeof seconds, "%a", record.seconds);
    std::string body = heading;
    body += "options " + record.options + "\n";
    body += "inputs " + record.inputs + "\n";
    body += "merged " + std::to_string(record.merged) + "\n";
    body += "trucks " + std::to_string(record.trucks) + "\n";
    body += std::string("seconds ") + seconds + "\n";
    // The byte count lets a block hold newlines of its own; takeBlock cuts by the count and looks
    // for no end mark.
    body += "rows " + std::to_string(record.rows.size()) + "\n" + record.rows;
    body += "pooled " + std::to_string(record.pooled.size()) + "\n" + record.pooled;
    return body + "end " + hex(hashOf(body)) + "\n";
}

/// Takes the line "<key> <value>" from the front of the text.
bool take(std::string_view& text, const std::string& key, std::string& value) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || text.substr(0, key.size() + 1) != key + " ") {
        return false;
    }
    // For the line "merged 12" end is 9, so the value is the 2 characters from position 7. The
    // matched key and space hold no newline, so end lies behind them and the length cannot wrap
    // below zero.
    value = std::string(text.substr(key.size() + 1, end - key.size() - 1));
    text.remove_prefix(end + 1);
    return true;
}

/// Takes a counted block "<key> <bytes>" and its bytes.
bool takeBlock(std::string_view& text, const std::string& key, std::string& value) {
    std::string count;
    if (!take(text, key, count)) {
        return false;
    }
    char* end = nullptr;
    const unsigned long long size = std::strtoull(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || size > text.size()) {
        return false;
    }
    value = std::string(text.substr(0, size));
    text.remove_prefix(size);
    return true;
}

}  // namespace

bool writeResumeRecord(const ResumeRecord& record) {
    const std::string temporary = std::string(resumeRecordName) + ".velmorantide-longrun-partial-" +
                                  std::to_string(static_cast<long>(::getpid()));
    const std::string bytes = text(record);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // The calls stand before written in these conditions so that fsync and close run even after a
    // failed write, and the descriptor is not leaked.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), resumeRecordName) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

ResumeReading readResumeRecord(ResumeRecord& record) {
    std::string bytes;
    if (::access(resumeRecordName, F_OK) != 0) {
        return ResumeReading::none;
    }
    if (!readWhole(resumeRecordName, bytes)) {
        return ResumeReading::damaged;
    }
    // The fingerprint at the end covers everything before it.
    const std::size_t end = bytes.rfind("end ");
    // The hexadecimal digits cannot contain "end ", so rfind finds the closing line even when a
    // block holds that text. Comparing up to the last byte also refuses a cut file or bytes added
    // behind.
    if (end == std::string::npos ||
        bytes.substr(end) != "end " + hex(hashOf(bytes.substr(0, end))) + "\n") {
        return ResumeReading::damaged;
    }
    std::string_view rest(bytes.data(), end);
    if (rest.substr(0, std::string_view(heading).size()) != heading) {
        return ResumeReading::damaged;
    }
    rest.remove_prefix(std::string_view(heading).size());
    std::string merged;
    std::string trucks;
    std::string seconds;
    // Fields are stored as they are taken, so a damaged result can leave the caller's record
    // partly overwritten.
    if (!take(rest, "options", record.options) || !take(rest, "inputs", record.inputs) ||
        !take(rest, "merged", merged) || !take(rest, "trucks", trucks) ||
        !take(rest, "seconds", seconds) || !takeBlock(rest, "rows", record.rows) ||
        !takeBlock(rest, "pooled", record.pooled) || !rest.empty()) {
        return ResumeReading::damaged;
    }
    record.merged = std::atoi(merged.c_str());
    record.trucks = std::atoll(trucks.c_str());
    record.seconds = std::strtod(seconds.c_str(), nullptr);
    return record.merged >= 0 ? ResumeReading::read : ResumeReading::damaged;
}

std::string inputsFingerprint(const std::string& options, const std::string& trafficRecord) {
    std::string settings;
    std::string traffic;
    if (!readWhole("VRin.txt", settings) ||
        (!trafficRecord.empty() && !readWhole(trafficRecord, traffic))) {
        return {};
    }
    // The zero bytes keep the parts apart: without them options "ab" with settings "c" would hash
    // like "a" with "bc".
    std::uint64_t hash = hashOf(std::string(VELMORANTIDE_VERSION) + '\0' + options + '\0');
    hash = hashOf(settings + '\0', hash);
    return hex(hashOf(traffic, hash));
}
