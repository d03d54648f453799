#include <mpi.h>

#include <iostream>
#include <string>
#include <vector>

#include "longrun/LongRun.h"
#include "longrun/mpi/RankReplicates.h"
#include "platform/Interrupt.h"

// The distributed long run: the first rank runs the whole run and writes every file; every
// rank computes replicates and the first merges them in replicate order.
int main(int argc, char** argv) {
    int provided = MPI_THREAD_SINGLE;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided) != MPI_SUCCESS) {
        return 1;
    }
    std::ios::sync_with_stdio(false);
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool threaded = provided >= MPI_THREAD_MULTIPLE;
    // Every rank stops at a signal: the first ends the run and tells the others, which end the
    // replicates under way at their next step and compute nothing more.
    installInterruptHandlers();
    int status = 0;
    if (rank == 0) {
        RankReplicates others(ranks, threaded, args);
        status = runLongRun(argc, argv, std::cout, std::cerr, &others.service());
        others.shutdown();
    } else {
        serveReplicates(args, threaded);
        status = interruptedExitStatus();
    }
    MPI_Finalize();
    return status;
}
