#include "reportformat.h"

#include <algorithm>
#include <cctype>

namespace {

// One piece of a name as printable shows it: a character shown as itself,
// a backslash, or an escape.
struct Unit
{
    enum Kind { Text, Backslash, Escape };
    Kind kind = Text;
    std::size_t length = 1;
    std::string escape;
};

// Characters that show nothing, or that reorder the text around them: a
// name holding one could pass for another, or turn a line of a report
// around (U+202E makes "evil" read "live").
bool hidden(std::uint32_t code)
{
    return (code >= 0x80 && code <= 0x9f) || code == 0xad || code == 0x61c || code == 0x180e
        || (code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e)
        || (code >= 0x2060 && code <= 0x2069) || code == 0xfeff
        || (code >= 0xfff9 && code <= 0xfffb) || (code >= 0xe0000 && code <= 0xe007f);
}

std::string hexEscape(char kind, std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "\\%c%0*x", kind, digits, unsigned(value));
    return text;
}

Unit unitAt(const std::string &bytes, std::size_t i)
{
    Unit unit;
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
        unit.kind = Unit::Backslash;
        return unit;
    }
    if (c < 0x20 || c == 0x7f) {
        unit.kind = Unit::Escape;
        unit.escape = hexEscape('x', c, 2);
        return unit;
    }
    if (c < 0x80)
        return unit;
    // The shortest form only, no surrogates, nothing above U+10FFFF.
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t lowest = 0;
    if (c >= 0xc2 && c < 0xe0) {
        length = 2;
        code = c & 0x1f;
        lowest = 0x80;
    } else if (c >= 0xe0 && c < 0xf0) {
        length = 3;
        code = c & 0x0f;
        lowest = 0x800;
    } else if (c >= 0xf0 && c < 0xf5) {
        length = 4;
        code = c & 0x07;
        lowest = 0x10000;
    }
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
        valid = (next & 0xc0) == 0x80;
        code = (code << 6) | (next & 0x3f);
    }
    valid = valid && code >= lowest && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    if (!valid) {
        unit.kind = Unit::Escape;
        unit.escape = hexEscape('x', c, 2);
        return unit;
    }
    unit.length = length;
    if (hidden(code)) {
        unit.kind = Unit::Escape;
        // Beyond U+FFFF as the two halves of UTF-16, as JSON writes it, so
        // that every \u has four digits.
        if (code > 0xffff)
            unit.escape = hexEscape('u', 0xd800 + ((code - 0x10000) >> 10), 4)
                + hexEscape('u', 0xdc00 + ((code - 0x10000) & 0x3ff), 4);
        else
            unit.escape = hexEscape('u', code, 4);
    }
    return unit;
}

bool hexDigits(const std::string &bytes, std::size_t from, std::size_t count)
{
    if (from + count > bytes.size())
        return false;
    for (std::size_t k = from; k < from + count; ++k) {
        if (!std::isxdigit(static_cast<unsigned char>(bytes[k])))
            return false;
    }
    return true;
}

// Whether the backslash at i would, shown alone, merge with what follows it
// into something a reader takes for an escape or for a doubled backslash.
bool backslashNeedsDoubling(const std::string &bytes, std::size_t i)
{
    if (i + 1 >= bytes.size())
        return false;
    if (unitAt(bytes, i + 1).kind != Unit::Text)
        return true;
    return (bytes[i + 1] == 'x' && hexDigits(bytes, i + 2, 2))
        || (bytes[i + 1] == 'u' && hexDigits(bytes, i + 2, 4));
}

} // namespace

std::string ReportFormat::printable(const std::string &bytes, std::size_t maxChars)
{
    std::string text;
    std::size_t chars = 0;
    // Where the text stood after each piece that fits with room for the "…".
    std::size_t cutBytes = 0;
    const std::size_t room
        = maxChars == std::string::npos || maxChars == 0 ? maxChars : maxChars - 1;
    for (std::size_t i = 0; i < bytes.size();) {
        const Unit unit = unitAt(bytes, i);
        if (unit.kind == Unit::Text) {
            text.append(bytes, i, unit.length);
            chars += 1;
        } else if (unit.kind == Unit::Escape) {
            text += unit.escape;
            chars += unit.escape.size();
        } else {
            const bool twice = backslashNeedsDoubling(bytes, i);
            text += twice ? "\\\\" : "\\";
            chars += twice ? 2 : 1;
        }
        i += unit.length;
        if (chars <= room)
            cutBytes = text.size();
        if (chars > maxChars) {
            text.resize(cutBytes);
            return text + "…";
        }
    }
    return text;
}

void ReportFormat::appendCsvField(std::string &out, const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void ReportFormat::appendCsvText(std::string &out, const std::string &bytes, bool raw)
{
    const std::string text = printable(bytes);
    if (!raw && !text.empty() && std::string("=+-@").find(text.front()) != std::string::npos)
        appendCsvField(out, '\'' + text);
    else
        appendCsvField(out, text);
}

std::string ReportFormat::decimal(Fraction figure, int decimals)
{
    std::int64_t numerator = figure.numerator;
    std::int64_t denominator = figure.denominator;
    if (denominator == 0) {
        numerator = 0;
        denominator = 1;
    }
    const bool negative = (numerator < 0) != (denominator < 0) && numerator != 0;
    std::uint64_t n = numerator < 0 ? 0 - std::uint64_t(numerator) : std::uint64_t(numerator);
    std::uint64_t d = denominator < 0 ? 0 - std::uint64_t(denominator) : std::uint64_t(denominator);
    // Long division in whole numbers: the remainder times ten must not
    // overflow. No figure of a report comes near; a larger quotient loses
    // only digits far below those shown.
    while (d > std::uint64_t(1) << 59) {
        n >>= 1;
        d >>= 1;
    }
    std::string digits = std::to_string(n / d);
    std::uint64_t remainder = n % d;
    for (int k = 0; k < decimals; ++k) {
        remainder *= 10;
        digits += char('0' + remainder / d);
        remainder %= d;
    }
    // Half away from zero: up when what is left is half or more.
    if (remainder >= d - remainder) {
        std::size_t k = digits.size();
        while (k > 0 && digits[k - 1] == '9')
            digits[--k] = '0';
        if (k == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[k - 1];
    }
    if (decimals > 0)
        digits.insert(digits.size() - std::size_t(decimals), 1, '.');
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return (negative && !zero ? "-" : "") + digits;
}

std::string ReportFormat::hours(std::int64_t seconds)
{
    return decimal({seconds, 3600}, 3);
}

std::string ReportFormat::mean(Fraction figure)
{
    return decimal(figure, 2);
}

std::string ReportFormat::share(Fraction fraction)
{
    return decimal(fraction, 6);
}

std::string ReportFormat::percent(Fraction fraction)
{
    // Tenths of a percent are thousandths of the fraction: the same digit is
    // rounded, and the numerator is never multiplied into overflow.
    std::string digits = decimal(fraction, 3);
    const bool negative = digits.front() == '-';
    if (negative)
        digits.erase(0, 1);
    digits.erase(digits.find('.'), 1);
    digits.insert(digits.size() - 1, 1, '.');
    const std::size_t leading = std::min(digits.find_first_not_of('0'), digits.size() - 3);
    digits.erase(0, leading);
    return (negative ? "-" : "") + digits + " %";
}

bool ReportFormat::write(std::FILE *out, const std::string &text)
{
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}
