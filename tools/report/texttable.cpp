/*
 * Lays out a table in memory. Columns are declared first, and rows are cut or padded to the column
 * count. write measures each column's widest cell, header included, before building every line,
 * and writes the text in one call.
 */
#include "texttable.h"

#include "reportformat.h"

#include <algorithm>

namespace {

// Columns are measured in characters of UTF-8 text, not in bytes.
std::size_t displayWidth(const std::string &text)
{
    std::size_t width = 0;
    for (unsigned char c : text)
        width += (c & 0xc0) != 0x80;
    return width;
}

} // namespace

void TextTable::addColumn(const std::string &header, Align align)
{
    headers.push_back(header);
    aligns.push_back(align);
}

void TextTable::addRow(std::vector<std::string> cells)
{
    // Extra cells are dropped and missing ones become empty.
    cells.resize(headers.size());
    rows.push_back(std::move(cells));
}

bool TextTable::write(std::FILE *out, const std::string &indent) const
{
    std::vector<std::size_t> widths;
    for (const std::string &header : headers)
        widths.push_back(displayWidth(header));
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(row[i]));
    }
    std::string text;
    const auto appendLine = [&](const std::vector<std::string> &cells) {
        std::string line = indent;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // The padding never goes negative, since widths[i] was taken over this very cell.
            const std::string padding(widths[i] - displayWidth(cells[i]), ' ');
            if (i > 0)
                line += "  ";
            if (aligns[i] == Right)
                line += padding + cells[i];
            else if (i + 1 < cells.size())
                line += cells[i] + padding;
            else
                line += cells[i];
        }
        // An empty last cell leaves no blanks at the end of its line.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        text += '\n';
    };
    appendLine(headers);
    for (const auto &row : rows)
        appendLine(row);
    return ReportFormat::write(out, text);
}
