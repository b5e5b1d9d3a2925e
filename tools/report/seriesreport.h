#ifndef QUILLRUN_SERIESREPORT_H
#define QUILLRUN_SERIESREPORT_H

#include "momentformatter.h"
#include "walksink.h"

#include <cstdio>
#include <string>

// The total in force over the range as steps: the state carried in at the
// start, then one row per snapshot. Rows are written as the walk goes, so a
// year of them is never held at once.
class SeriesReport : public WalkSink
{
public:
    enum Form { Text, Csv };

    // For text, the widest total decides the column's width; it is known
    // only after a walk, so the caller gives it (TotalUse::peak).
    SeriesReport(std::FILE *out, Form form, int widestTotal = 0);

    void begin(const UsageWalk &walk, time_t start) override;
    void step(const UsageWalk &walk) override;
    void end(const UsageWalk &walk, time_t end) override;

    // Whether every byte was written.
    bool finish();

private:
    void row(time_t time, int total);
    void flush();

    std::FILE *out;
    Form form;
    int totalWidth = 5;
    int epochWidth = 10;
    MomentFormatter moment;
    std::string buffer;
    bool failed = false;
};

#endif // QUILLRUN_SERIESREPORT_H
