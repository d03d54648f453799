/*
 * Carries numbers and byte strings between ranks with blocking MPI calls. A byte string goes out
 * as its length and then pieces of at most 1 GiB; the receiver sizes its buffer from the length
 * and works out the same pieces. Both sides therefore have to agree on the tag and on the order of
 * calls. A failed MPI result surfaces as an exception.
 */
#include "app/mpi/MpiMessages.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>

namespace mpi_messages {

namespace {

/// Bytes in one piece of a long message.
constexpr std::size_t pieceBytes = std::size_t{1} << 30;

void check(int result, const char* what) {
    if (result != MPI_SUCCESS) {
        throw std::runtime_error(std::string("MPI ") + what + " failed");
    }
}

}  // namespace

MPI_Status awaitMessage(int source, int tag) {
    MPI_Status status{};
    auto pause = std::chrono::microseconds(2);
    for (;;) {
        int arrived = 0;
        check(MPI_Iprobe(source, tag, MPI_COMM_WORLD, &arrived, &status), "probe");
        if (arrived != 0) {
            return status;
        }
        std::this_thread::sleep_for(pause);
        // Doubles from 2 to 64 microseconds and then stays at 100, so a quick reply is noticed
        // early and a long wait costs little.
        pause = std::min(pause * 2, std::chrono::microseconds(100));
    }
}

void sendNumber(int destination, int tag, std::uint64_t value) {
    check(MPI_Send(&value, 1, MPI_UINT64_T, destination, tag, MPI_COMM_WORLD), "send");
}

std::uint64_t receiveNumber(int source, int tag) {
    awaitMessage(source, tag);
    std::uint64_t value = 0;
    check(MPI_Recv(&value, 1, MPI_UINT64_T, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
          "receive");
    return value;
}

void sendBytes(int destination, int tag, std::string_view bytes) {
    // An empty view sends just the count 0. A view of 2.5 GiB follows its count with three pieces,
    // each small enough for MPI's int count.
    sendNumber(destination, tag, bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += pieceBytes) {
        const std::size_t count = std::min(pieceBytes, bytes.size() - at);
        check(MPI_Send(bytes.data() + at, static_cast<int>(count), MPI_BYTE, destination, tag,
                       MPI_COMM_WORLD),
              "send");
    }
}

std::string receiveBytes(int source, int tag) {
    const std::uint64_t size = receiveNumber(source, tag);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t at = 0; at < bytes.size(); at += pieceBytes) {
        const std::size_t count = std::min(pieceBytes, bytes.size() - at);
        check(MPI_Recv(bytes.data() + at, static_cast<int>(count), MPI_BYTE, source, tag,
                       MPI_COMM_WORLD, MPI_STATUS_IGNORE),
              "receive");
    }
    return bytes;
}

}  // namespace mpi_messages
