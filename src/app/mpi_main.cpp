#include <mpi.h>

#include "app/Driver.h"
#include "app/mpi/DistributedRun.h"
#include "platform/Interrupt.h"

// The distributed program: the first rank runs the whole analysis and writes every file;
// the segments of its spans' loops are computed on every rank.
int main(int argc, char** argv) {
    int provided = MPI_THREAD_SINGLE;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided) != MPI_SUCCESS) {
        return 1;
    }
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    // Every rank stops at a signal: the first ends the run and then tells the others, which
    // compute nothing more once they were signalled themselves.
    installInterruptHandlers();
    int status = 0;
    if (rank == 0) {
        AnalysisData data;
        RankSegmentService service(ranks, provided >= MPI_THREAD_MULTIPLE, data.settings);
        data.options.segmentService = &service;
        status = runGuarded(data, argc, argv);
        service.shutdown();
    } else {
        serveSegments();
        status = interruptedExitStatus();
    }
    MPI_Finalize();
    return status;
}
