/*
 * Gathers the summary figures by walking a range once, or in stretches when more threads are
 * allowed. Each later stretch runs on a thread of its own into a fresh SummaryFigures with the
 * same seats, and the first runs on the calling thread. After every thread joins, the later
 * figures are appended in stretch order, as each append takes the stretch that follows.
 */
#include "summaryfigures.h"

#include "reportrange.h"

#include <memory>
#include <thread>
#include <vector>

SummaryFigures::SummaryFigures(int seats)
    : totals(seats)
{
}

void SummaryFigures::gather(const ReportRange &range, int threads)
{
    const std::vector<ReportRange> stretches = range.split(threads);
    if (stretches.size() == 1) {
        range.run({&totals, &clients, &distribution});
        return;
    }
    std::vector<std::unique_ptr<SummaryFigures>> later;
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        later.push_back(std::make_unique<SummaryFigures>(totals.seatCount()));
        // These pointers stay valid: later holds each figure by unique_ptr, and stretches is never
        // resized.
        SummaryFigures *figures = later.back().get();
        const ReportRange *stretch = &stretches[i];
        workers.emplace_back([figures, stretch] {
            stretch->run({&figures->totals, &figures->clients, &figures->distribution});
        });
    }
    stretches.front().run({&totals, &clients, &distribution});
    for (std::thread &worker : workers)
        worker.join();
    for (const std::unique_ptr<SummaryFigures> &figures : later) {
        totals.append(figures->totals);
        clients.append(figures->clients);
        distribution.append(figures->distribution);
    }
}
