#ifndef QUILLRUN_REPORTFORMAT_H
#define QUILLRUN_REPORTFORMAT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What every report writes the same way: client identifiers for a terminal
// and for CSV, hours, and aligned text tables.
class ReportFormat
{
public:
    // Control bytes and the backslash as \xHH, so that a client field cannot
    // drive the terminal; every other byte as it is.
    static std::string printable(const std::string &bytes);

    // One CSV field (RFC 4180): quoted, with quotes doubled, when it holds a
    // comma, a quote, CR or LF; otherwise the bytes as they are.
    static void appendCsvField(std::string &out, const std::string &bytes);
    // A text cell (a client identifier, a group name): as appendCsvField,
    // but one starting with =, +, - or @ gets a leading ' so that a
    // spreadsheet shows it as text instead of running it as a formula.
    // raw writes the bytes as they stand.
    static void appendCsvText(std::string &out, const std::string &bytes, bool raw);
    // Records end in CR LF, as RFC 4180 has them.
    static constexpr const char *csvLineEnd = "\r\n";

    // Seconds as hours with three decimals, rounded half up.
    static std::string hours(std::int64_t seconds);

    static bool write(std::FILE *out, const std::string &text);
};

#endif // QUILLRUN_REPORTFORMAT_H
