#ifndef QUILLRUN_JSONFORMAT_H
#define QUILLRUN_JSONFORMAT_H

#include <string>

// JSON for programs that read the reports.
class JsonFormat
{
public:
    // bytes as a JSON string: quotes, backslashes and control bytes escaped,
    // bytes that are not UTF-8 as U+FFFD.
    static void appendString(std::string &out, const std::string &bytes);

    // A table written as CSV (a header, then records, as the reports write
    // it) as an array of objects keyed by the header's names, in its order.
    // Columns of text (clients, groups, moments, periods, weekdays, how a
    // logon ended) become strings, the others numbers; an empty field is
    // null. False when the CSV cannot be read.
    static bool appendTable(std::string &out, const std::string &csv);
};

#endif // QUILLRUN_JSONFORMAT_H
