// End-to-end runs of the velmorantide executable on small fixtures: each scenario directory holds
// input/ (copied into a fresh working directory) and expected/ (console.txt, optional stderr.txt
// and status, and every result file the run must leave behind).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each entry names a directory under the fixtures' e2e folder and also becomes the suffix of a
// test name, so it must be unique and hold just letters, digits and underscores. A new scenario
// needs its entry here plus input/ and expected/console.txt on disk.
const char* const scenarios[] = {
    "single_truck",         "two_trucks_one_lane", "both_directions",      "skip_idle_time",
    "same_step_departures", "block_boundary",      "late_start",           "two_spans",
    "lane2_only",           "no_trucks_in_lanes",  "missing_traffic_file",
};

// Names in expected/ that describe the process rather than a file it writes.
const std::set<std::string> processFiles = {"console.txt", "stderr.txt", "status"};

constexpr int runTimeoutSeconds = 60;

// Binary mode keeps every byte, so a stray carriage return still counts as a difference. A file
// that cannot be opened reads as an empty string; callers that must tell the two apart check for
// the file first.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each line keeps its line end, so joining the result gives the text back and a missing final
// newline shows up as a difference: "a\nb" gives "a\n" and "b", while "a\n" gives one line and
// empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line + "\n");
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);  // last line without a line end
    return lines;
}

std::string visible(const std::string& line) {
    std::string out;
    for (char c : line) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An index past the end is a normal case: it means this text stopped before the other one did.
std::string quotedLine(const std::vector<std::string>& lines, std::size_t i) {
    if (i >= lines.size())
        return "<end of file>";
    std::string quoted(1, '"');
    quoted += visible(lines[i]);
    quoted += '"';
    return quoted;
}

// Empty when equal; otherwise where the texts part, with both lines shown.
std::string firstDifference(const std::string& expected, const std::string& actual) {
    if (expected == actual)
        return "";
    const std::vector<std::string> e = splitLines(expected);
    const std::vector<std::string> a = splitLines(actual);
    std::size_t i = 0;
    while (i < e.size() && i < a.size() && e[i] == a[i])
        ++i;
    std::ostringstream msg;
    msg << "first difference at line " << i + 1 << " (expected " << e.size() << " lines, got "
        << a.size() << ")\n  expected: " << quotedLine(e, i)
        << "\n  actual:   " << quotedLine(a, i);
    return msg.str();
}

void expectSameText(const std::string& what, const std::string& expected,
                    const std::string& actual) {
    const std::string difference = firstDifference(expected, actual);
    if (!difference.empty())
        ADD_FAILURE() << what << ": " << difference;
}

// The run's duration is the only figure that varies between runs.
std::string maskDuration(const std::string& console) {
    // The pattern insists on exactly three decimals, so a duration printed in another form stays
    // unmasked and fails the comparison.
    static const std::regex duration("Duration of analysis: [0-9]+\\.[0-9]{3} s");
    return std::regex_replace(console, duration, "Duration of analysis: <masked> s");
}

// exitCode stays -1 unless the child was reaped normally, so a failed fork, a timeout or a waitpid
// error never looks like status 0.
struct RunResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
};

RunResult runProgram(const fs::path& workDir, const fs::path& stdoutPath,
                     const fs::path& stderrPath) {
    RunResult result;
    const pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        // The child leaves through _exit so that it neither flushes output buffers copied from the
        // test process nor runs its exit handlers. Status 126 marks a failed setup and 127 a
        // failed exec; the parent sees either one as an ordinary exit code.
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        // These opens come after chdir, so a relative capture path would be resolved against
        // workDir.
        const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || nothing < 0)
            _exit(126);
        dup2(nothing, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        close(nothing);
        // execl returns only when it fails. The cast is needed because a variadic call does not
        // convert a bare null constant to a pointer.
        execl(VELMORANTIDE_EXE, VELMORANTIDE_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    result.started = true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(runTimeoutSeconds);
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the child still runs, which leads on to the
        // deadline check and the short sleep.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return result;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waiting without WNOHANG reaps the killed child, so no zombie outlives the test.
            waitpid(pid, &status, 0);
            result.timedOut = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Death by a signal is mapped as shells do it: signal 11 gives 128 + 11 = 139, a number a
    // status file can state.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

fs::path makeTempRoot() {
    std::string pattern = (fs::temp_directory_path() / "velmorantide_e2e_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    // On failure the function returns an empty path, which the test checks for.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made ? fs::path(made) : fs::path();
}

// Lists direct entries only, subdirectories included by name; a missing directory gives an empty
// set. The sorted set keeps failures in a stable order.
std::set<std::string> fileNames(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::is_directory(dir))
        return names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

class EndToEndTest : public ::testing::TestWithParam<const char*> {};

TEST_P(EndToEndTest, OutputsMatchExpectedFiles) {
    const fs::path scenario = fs::path(VELMORANTIDE_FIXTURES) / "e2e" / GetParam();
    const fs::path inputDir = scenario / "input";
    const fs::path expectedDir = scenario / "expected";
    ASSERT_TRUE(fs::is_directory(inputDir)) << inputDir;
    ASSERT_TRUE(fs::is_regular_file(expectedDir / "console.txt")) << expectedDir;

    const fs::path root = makeTempRoot();
    ASSERT_FALSE(root.empty()) << "cannot create a temporary directory";
    const fs::path workDir = root / "run";
    // Captured output lives beside the working directory, not in it, or the later search for
    // unexpected files would report it.
    const fs::path captureDir = root / "capture";
    fs::create_directory(workDir);
    fs::create_directory(captureDir);
    // copy_file does not copy directories, so input/ has to be flat.
    for (const auto& entry : fs::directory_iterator(inputDir))
        fs::copy_file(entry.path(), workDir / entry.path().filename());

    const RunResult run = runProgram(workDir, captureDir / "stdout.txt", captureDir / "stderr.txt");
    ASSERT_TRUE(run.started) << "cannot start " << VELMORANTIDE_EXE;
    ASSERT_FALSE(run.timedOut) << "no exit within " << runTimeoutSeconds << " s";

    // Without a status file the run must exit with 0; atoi ignores the newline that may follow the
    // number.
    int expectedStatus = 0;
    if (fs::exists(expectedDir / "status"))
        expectedStatus = std::atoi(readFile(expectedDir / "status").c_str());
    EXPECT_EQ(run.exitCode, expectedStatus) << "exit status";

    // Both sides are masked, so console.txt may hold a real duration from an earlier run.
    const std::string console = maskDuration(readFile(captureDir / "stdout.txt"));
    const std::string expectedConsole = maskDuration(readFile(expectedDir / "console.txt"));
    expectSameText("standard output", expectedConsole, console);

    const std::string errors = readFile(captureDir / "stderr.txt");
    if (fs::exists(expectedDir / "stderr.txt"))
        expectSameText("standard error", readFile(expectedDir / "stderr.txt"), errors);
    else
        EXPECT_EQ(errors, "") << "standard error should be empty";

    const std::set<std::string> inputs = fileNames(inputDir);
    const std::set<std::string> expectedNames = fileNames(expectedDir);
    // First direction: every result file in expected/ must exist after the run with the same text.
    // An input file listed there too is compared as well, which is how a scenario can check that
    // it was changed or left alone.
    for (const std::string& name : expectedNames) {
        if (processFiles.count(name))
            continue;
        const fs::path produced = workDir / name;
        if (!fs::is_regular_file(produced)) {
            ADD_FAILURE() << name << ": not written by the run";
            continue;
        }
        expectSameText(name, readFile(expectedDir / name), readFile(produced));
    }
    // Second direction: whatever the run added must be listed in expected/. The processFiles test
    // matters because a run that writes its own "status" would otherwise be excused by the
    // expected/ entry of that name.
    for (const std::string& name : fileNames(workDir)) {
        if (inputs.count(name))
            continue;
        if (!expectedNames.count(name) || processFiles.count(name))
            ADD_FAILURE() << name << ": written by the run but not expected";
    }

    // HasFailure also counts the non-fatal failures above, so a single mismatch is enough to keep
    // the directory.
    if (HasFailure())
        std::cout << "run directory kept for inspection: " << workDir << "\n";
    else
        fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EndToEndTest, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
