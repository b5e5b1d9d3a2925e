#include "reportformat.h"

std::string ReportFormat::printable(const std::string &bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

void ReportFormat::appendCsvField(std::string &out, const std::string &bytes)
{
    if (bytes.find_first_of(",\"\r\n") == std::string::npos) {
        out += bytes;
        return;
    }
    out += '"';
    for (char c : bytes) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void ReportFormat::appendCsvText(std::string &out, const std::string &bytes, bool raw)
{
    if (!raw && !bytes.empty() && std::string("=+-@").find(bytes.front()) != std::string::npos)
        appendCsvField(out, '\'' + bytes);
    else
        appendCsvField(out, bytes);
}

std::string ReportFormat::hours(std::int64_t seconds)
{
    const std::int64_t thousandths = (seconds * 1000 + 1800) / 3600;
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(thousandths / 1000),
                  static_cast<long long>(thousandths % 1000));
    return text;
}

bool ReportFormat::write(std::FILE *out, const std::string &text)
{
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}
