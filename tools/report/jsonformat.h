#ifndef QUILLRUN_JSONFORMAT_H
#define QUILLRUN_JSONFORMAT_H

#include <string>

// JSON for programs that read the reports.
class JsonFormat
{
public:
    // text, valid UTF-8, as a JSON string: quotes, backslashes and control
    // bytes escaped.
    static void appendString(std::string &out, const std::string &text);
    // A name as ReportFormat::printable shows it in every other output, so
    // that a program reads the name the text and CSV show, and two names
    // never become one.
    static void appendName(std::string &out, const std::string &bytes);

    // A table written as CSV (a header, then records, as the reports write
    // it) as an array of objects keyed by the header's names, in its order.
    // Columns of text (clients, groups, moments, periods, weekdays, how a
    // logon ended) become strings, the others numbers; an empty field is
    // null. False when the CSV cannot be read.
    static bool appendTable(std::string &out, const std::string &csv);
};

#endif // QUILLRUN_JSONFORMAT_H
