/*
 * Gives tests a scratch directory, whole-file reading and writing, and a capture of the console.
 * Both guard classes change state of the whole process, the working directory or the stream
 * buffers, and put back what they found when destroyed, so nested guards must end in reverse
 * order.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

/// A fresh temporary directory that is the working directory for the test's lifetime.
class TestDirectory {
public:
    TestDirectory() : previous_(std::filesystem::current_path()) {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // and afterwards holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmorantide-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;
    ~TestDirectory() {
        // Errors are dropped because an exception must not leave a destructor.
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        // A test may have taken permissions away from the directory, and without them its entries
        // could not be removed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

/// Writes text to a file, replacing it.
inline void writeFile(const std::filesystem::path& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

/// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Captures everything written to std::cout and std::cerr while it lives.
class CapturedConsole {
public:
    CapturedConsole()
        : oldOut_(std::cout.rdbuf(out_.rdbuf())), oldErr_(std::cerr.rdbuf(err_.rdbuf())) {}
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;
    ~CapturedConsole() {
        // The old buffers go back before out_ and err_ are destroyed; otherwise the global streams
        // would write through dangling pointers.
        std::cout.rdbuf(oldOut_);
        std::cerr.rdbuf(oldErr_);
    }

    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

private:
    // Declared before the saved pointers, because their initializers already use these streams'
    // buffers.
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* oldOut_;
    std::streambuf* oldErr_;
};
