#ifndef QUILLRUN_UTILIZATIONREPORT_H
#define QUILLRUN_UTILIZATIONREPORT_H

#include "seatdistribution.h"

#include <cstdio>
#include <string>

// The seat-planning tables of a range: how long at least k seats were in
// use for every k up to the peak, and the time-weighted percentiles.
class UtilizationReport
{
public:
    explicit UtilizationReport(const SeatDistribution &distribution);

    // Text marks the rows above seats (0: none), the time someone would have
    // been refused with that many seats owned.
    bool writeText(std::FILE *out, int seats) const;
    bool writeCsv(std::FILE *out) const;
    static std::string csvHeader();

    bool writePercentilesText(std::FILE *out) const;
    bool writePercentilesCsv(std::FILE *out) const;
    static std::string percentilesCsvHeader();

private:
    const SeatDistribution &distribution;
};

#endif // QUILLRUN_UTILIZATIONREPORT_H
