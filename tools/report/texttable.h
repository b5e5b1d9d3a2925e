#ifndef QUILLRUN_TEXTTABLE_H
#define QUILLRUN_TEXTTABLE_H

#include <cstdio>
#include <string>
#include <vector>

// Columns padded to their widest cell, two blanks apart; numbers to the right.
class TextTable
{
public:
    enum Align { Left, Right };

    void addColumn(const std::string &header, Align align);
    void addRow(std::vector<std::string> cells);
    std::size_t rowCount() const { return rows.size(); }
    bool write(std::FILE *out, const std::string &indent = std::string()) const;

private:
    std::vector<std::string> headers;
    std::vector<Align> aligns;
    std::vector<std::vector<std::string>> rows;
};

#endif // QUILLRUN_TEXTTABLE_H
