#ifndef QUILLRUN_GROUPUSE_H
#define QUILLRUN_GROUPUSE_H

#include "walksink.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The use of groups of clients over a range, for charging departments back:
// each group's own peak (the most logons its clients held together) and its
// seat-seconds. Clients not in the table form the group "other".
class GroupUse : public WalkSink
{
public:
    struct Group
    {
        std::string name;
        int peak = 0;
        time_t peakAt = 0;
        std::int64_t seatSeconds = 0;
    };

    // client -> group.
    explicit GroupUse(std::map<std::string, std::string> table);

    // Reads "client,group" lines (a first line "client,group" is a header;
    // blank lines are skipped; a group may be quoted). False with the reason
    // in error for a line without a group or a client named twice.
    static bool readTable(std::FILE *in, std::map<std::string, std::string> &table,
                          std::string &error);

    void begin(const UsageWalk &walk, time_t start) override;
    void step(const UsageWalk &walk) override;
    void end(const UsageWalk &walk, time_t end) override;
    void windowClosed(const UsageWalk &walk, time_t t) override;
    void windowOpened(const UsageWalk &walk, time_t t) override;

    // Groups whose clients held a logon in the range, most seat-hours first,
    // equal ones by name.
    std::vector<Group> groups() const;

    bool writeText(std::FILE *out) const;
    // group,peak,peak_at,seat_hours,share (share of all seat-hours, 0..1).
    bool writeCsv(std::FILE *out, bool rawText) const;

private:
    std::size_t groupOf(const UsageWalk &walk, std::uint32_t client);
    void advance(time_t now);
    // The counts in force at a counted moment t.
    void countedAt(time_t t);

    std::map<std::string, std::string> table;
    std::vector<std::string> names;
    std::map<std::string, std::size_t> index;
    // Per model client: its group + 1, 0 when not looked up yet.
    std::vector<std::size_t> groupOfClient;
    std::vector<std::int64_t> counts;
    std::vector<Group> state;
    std::vector<bool> seen;
    time_t since = 0;
};

#endif // QUILLRUN_GROUPUSE_H
