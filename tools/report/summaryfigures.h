#ifndef QUILLRUN_SUMMARYFIGURES_H
#define QUILLRUN_SUMMARYFIGURES_H

#include "clientuse.h"
#include "seatdistribution.h"
#include "totaluse.h"

class ReportRange;

// What the summary tells of a range: the total's peak and time at or above
// the seats, each client's own use, and how the seconds spread over the
// totals. One walk gathers them all; a long range is walked in stretches on
// threads of their own, whose figures are then joined in order into the
// same ones.
class SummaryFigures
{
public:
    explicit SummaryFigures(int seats = 0);

    // Walks the range on at most threads threads (the calling one among
    // them).
    void gather(const ReportRange &range, int threads = 1);

    TotalUse totals;
    ClientUse clients;
    SeatDistribution distribution;
};

#endif // QUILLRUN_SUMMARYFIGURES_H
