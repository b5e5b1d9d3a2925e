/*
 * Turns the CSV tables the reports write into JSON. appendTable parses the whole text with readCsv
 * before writing anything, so a quoting fault leaves out untouched. It then takes the first record
 * as the header and writes each later record as an object, choosing by column name between a JSON
 * string, a bare number or null. Every string it writes goes through appendString, as appendName's
 * does.
 */
#include "jsonformat.h"

#include "reportformat.h"

#include <cstdio>
#include <set>
#include <vector>

namespace {

// Splits RFC 4180 CSV with CR LF record ends into records of fields.
bool readCsv(const std::string &csv, std::vector<std::vector<std::string>> &records)
{
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < csv.size()) {
        // A quoted field: a doubled quote stands for one quote, and input that ends before the
        // closing quote fails the whole parse.
        if (csv[i] == '"') {
            ++i;
            for (;;) {
                if (i >= csv.size())
                    return false;
                if (csv[i] == '"') {
                    if (i + 1 < csv.size() && csv[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += csv[i++];
            }
        }
        // Bytes after a closing quote join the same field, so "a"b reads as ab; an unquoted field
        // runs to the next comma or line end.
        while (i < csv.size() && csv[i] != ',' && csv[i] != '\r' && csv[i] != '\n')
            field += csv[i++];
        record.push_back(std::move(field));
        // Clearing after the move gives the next field a known empty state.
        field.clear();
        if (i < csv.size() && csv[i] == ',') {
            ++i;
            continue;
        }
        // CR LF, a lone CR or a lone LF each end a record, and a last record without any end is
        // kept as well.
        if (i < csv.size() && csv[i] == '\r')
            ++i;
        if (i < csv.size() && csv[i] == '\n')
            ++i;
        records.push_back(std::move(record));
        record.clear();
    }
    return true;
}

bool isTextColumn(const std::string &name)
{
    static const std::set<std::string> text
        = {"client",    "group", "time",    "period_start", "peak_at", "first_seen",
           "last_seen", "date",  "weekday", "start",        "end",     "ended"};
    return text.count(name) != 0;
}

} // namespace

void JsonFormat::appendString(std::string &out, const std::string &text)
{
    out += '"';
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void JsonFormat::appendName(std::string &out, const std::string &bytes)
{
    appendString(out, ReportFormat::printable(bytes));
}

bool JsonFormat::appendTable(std::string &out, const std::string &csv)
{
    std::vector<std::vector<std::string>> records;
    if (!readCsv(csv, records) || records.empty())
        return false;
    const std::vector<std::string> &header = records.front();
    out += '[';
    for (std::size_t r = 1; r < records.size(); ++r) {
        const std::vector<std::string> &record = records[r];
        // A record whose field count differs from the header's fails the table, after the objects
        // before it were already appended to out.
        if (record.size() != header.size())
            return false;
        out += r == 1 ? "\n  {" : ",\n  {";
        for (std::size_t f = 0; f < header.size(); ++f) {
            if (f > 0)
                out += ", ";
            appendString(out, header[f]);
            out += ": ";
            // A numeric field is copied as it stands, without checking that it is a number.
            if (record[f].empty() && !isTextColumn(header[f]))
                out += "null";
            else if (isTextColumn(header[f]))
                appendString(out, record[f]);
            else
                out += record[f];
        }
        out += '}';
    }
    // A header with no records gives [] on one line.
    out += records.size() > 1 ? "\n]\n" : "]\n";
    return true;
}
