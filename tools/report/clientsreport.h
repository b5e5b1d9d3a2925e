#ifndef QUILLRUN_CLIENTSREPORT_H
#define QUILLRUN_CLIENTSREPORT_H

#include "clientuse.h"

#include <cstdio>
#include <vector>

// One row per client that held a logon in the range, most seat-hours first;
// equal seat-hours in the byte order of the identifiers.
class ClientsReport
{
public:
    explicit ClientsReport(const ClientUse &use);

    const std::vector<ClientUse::Client> &rows() const { return ranked; }

    bool writeText(std::FILE *out) const;
    // client,peak,peak_at,seat_hours,first_seen,last_seen; rawText leaves
    // identifiers that a spreadsheet would read as formulas as they are.
    bool writeCsv(std::FILE *out, bool rawText = false) const;

private:
    std::vector<ClientUse::Client> ranked;
};

#endif // QUILLRUN_CLIENTSREPORT_H
