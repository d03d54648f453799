#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <mpi.h>

/// Byte messages between the ranks of a distributed run, on MPI_COMM_WORLD.
namespace mpi_messages {

/// Tag of the control messages: a serving rank's fingerprint, and the order to stop.
inline constexpr int controlTag = 0;

/// Waits until a message from source with tag (MPI_ANY_TAG for any) can be received and
/// returns its status. It sleeps between looks, so a waiting thread leaves its core to others.
MPI_Status awaitMessage(int source, int tag);

/// Sends bytes of any length: their count first, then the bytes in pieces MPI can count.
void sendBytes(int destination, int tag, std::string_view bytes);
/// Receives what sendBytes sent with the same tag.
std::string receiveBytes(int source, int tag);

void sendNumber(int destination, int tag, std::uint64_t value);
std::uint64_t receiveNumber(int source, int tag);

}  // namespace mpi_messages
