#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

/// Entry point of every fuzz target, called by libFuzzer or by the corpus smoke runner.
/// Returns 0, or -1 for an input outside the target's bounds (never added to the corpus).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

/// A property the harness checks on every input; a violation aborts, which the fuzzer reports.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace fuzz {

/// A stream buffer that accepts and drops everything.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

/// Drops everything written to std::cout and keeps what is written to std::cerr while it lives.
class SilencedConsole {
public:
    SilencedConsole() : out_(std::cout.rdbuf(&sink_)), err_(std::cerr.rdbuf(&errors_)) {}
    SilencedConsole(const SilencedConsole&) = delete;
    SilencedConsole& operator=(const SilencedConsole&) = delete;
    ~SilencedConsole() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
        std::cout.clear();
        std::cerr.clear();
    }

    /// Everything written to the standard error so far.
    std::string errors() const { return errors_.str(); }

private:
    NullBuffer sink_;
    std::stringbuf errors_;
    std::streambuf* out_;
    std::streambuf* err_;
};

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string_view()
                     : std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
