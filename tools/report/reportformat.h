#ifndef QUILLRUN_REPORTFORMAT_H
#define QUILLRUN_REPORTFORMAT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A figure as its exact quotient, so that it is rounded once, from what it
// is, and not from the nearest binary double (the mean 459/200 is 2.295,
// which a double holds as 2.29499...).
struct Fraction
{
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    double value() const { return denominator != 0 ? double(numerator) / double(denominator) : 0; }
};

// What every report writes the same way: names, figures and aligned text
// tables. Text, CSV, JSON and the page all show a name through printable and
// a figure through decimal, so that they agree to the character.
class ReportFormat
{
public:
    // A name (a client, a group, a file, a line of the log) as valid UTF-8
    // that shows what the bytes are and cannot drive a terminal or reorder
    // what follows it:
    //   - a byte that is not part of valid UTF-8, and a control byte, as \xHH;
    //   - a character that is invisible or changes the direction of the
    //     text (U+200B-U+200F, U+202A-U+202E, U+2060-U+2069, U+061C, U+FEFF,
    //     the line and paragraph separators, the C1 controls) as \uHHHH;
    //   - a backslash as itself, doubled only where what follows it would
    //     otherwise read as one of these escapes or as another backslash,
    //     so that no two names are ever shown alike.
    // With maxChars, a longer result is cut to maxChars characters, the last
    // of them "…", never inside an escape.
    static std::string printable(const std::string &bytes,
                                 std::size_t maxChars = std::string::npos);
    // Where a text table or the page shortens a name.
    static constexpr std::size_t nameChars = 40;

    // One CSV field (RFC 4180): quoted, with quotes doubled, when it holds a
    // comma, a quote, CR or LF; otherwise the text as it is.
    static void appendCsvField(std::string &out, const std::string &text);
    // A name (a client identifier, a group) as printable shows it, in one
    // field; one starting with =, +, - or @ gets a leading ' so that a
    // spreadsheet shows it as text instead of running it as a formula,
    // unless raw.
    static void appendCsvText(std::string &out, const std::string &bytes, bool raw);
    // Records end in CR LF, as RFC 4180 has them.
    static constexpr const char *csvLineEnd = "\r\n";

    // figure with this many decimals, its last one rounded half away from
    // zero from the exact quotient. A zero denominator reads as 0.
    static std::string decimal(Fraction figure, int decimals);
    // Seconds as hours with three decimals.
    static std::string hours(std::int64_t seconds);
    // "4.52": a mean with two decimals, as every report writes it.
    static std::string mean(Fraction figure);
    // A fraction with six decimals, as the CSV has it.
    static std::string share(Fraction fraction);
    // A fraction as a percentage with one decimal and " %", as the text has it.
    static std::string percent(Fraction fraction);

    static bool write(std::FILE *out, const std::string &text);
};

#endif // QUILLRUN_REPORTFORMAT_H
