#ifndef QUILLRUN_CHANGESTREAM_H
#define QUILLRUN_CHANGESTREAM_H

#include "varint.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Every change of a client's count in file order, with full tables of the
// counts now and then so that any state can be rebuilt from the nearest one.
//
// A change is the client's number and the step, one or two bytes for a
// logon or logoff (a number times four plus the kind of step; other steps,
// the closing of all logons at a server start, follow as their own number).
// A table holds the open clients in ascending order, each as the gap from the
// one before and its count. Tables are spaced by bytes: a new one once the
// changes since the last take four times its size and at least tableSpacing
// bytes, so the tables never cost more than a quarter of the changes, and a rebuild
// decodes at most a table and that many bytes of changes (about five hundred
// changes on a few hundred clients).
class ChangeStream
{
public:
    static constexpr std::size_t tableSpacing = 1024;

    struct Change
    {
        std::uint32_t client;
        std::int32_t delta;
    };

    // Where a table stands: the changes before it, where the changes after
    // it begin and where its own bytes are.
    struct Table
    {
        std::uint64_t position;
        std::uint64_t changeOffset;
        std::uint64_t tableOffset;
        std::uint32_t entries;
    };

    // Everything the stream holds at one moment, to go back to.
    struct Mark
    {
        std::uint64_t count;
        std::size_t bytes;
        std::size_t tables;
        std::size_t tableBytes;
    };

    ChangeStream();
    void clear();
    void reserve(std::size_t changes);

    std::uint64_t size() const { return count; }
    void push(std::uint32_t client, std::int32_t delta);
    // Whether enough changes went by for another table.
    bool wantsTable() const { return bytes.size() - tables.back().changeOffset >= nextTableAfter; }
    // The counts of the open clients, given in any order.
    void addTable(const std::vector<std::uint32_t> &open, const std::vector<std::int32_t> &counts);

    Mark mark() const;
    void rollback(const Mark &mark);

    // The table nearest at or before a position.
    const Table &tableBefore(std::uint64_t position) const;
    // Calls take(client, count) for each entry of the table.
    template<typename Take> void readTable(const Table &table, Take take) const;

    std::size_t storageBytes() const;
    std::size_t tableStorageBytes() const;

    // Reads changes one after another from a table or a mark on. The stream
    // may grow while a reader reads, but nothing before it may change.
    class Reader
    {
    public:
        Reader() = default;
        Reader(const ChangeStream &stream, std::uint64_t byteOffset)
            : stream(&stream)
            , offset(byteOffset)
        {
        }
        Change next();

    private:
        const ChangeStream *stream = nullptr;
        std::uint64_t offset = 0;
    };
    Reader readerAt(const Table &table) const { return Reader(*this, table.changeOffset); }
    Reader readerAt(const Mark &mark) const { return Reader(*this, mark.bytes); }

private:
    std::vector<std::uint8_t> bytes;
    std::uint64_t count = 0;
    std::vector<Table> tables;
    std::vector<std::uint8_t> tableBytes;
    std::size_t nextTableAfter = tableSpacing;
};

template<typename Take> void ChangeStream::readTable(const Table &table, Take take) const
{
    const std::uint8_t *p = tableBytes.data() + table.tableOffset;
    std::uint64_t client = 0;
    for (std::uint32_t i = 0; i < table.entries; ++i) {
        client += varint::get(p);
        const std::uint64_t value = varint::get(p);
        take(static_cast<std::uint32_t>(client), static_cast<std::int32_t>(value));
    }
}

#endif // QUILLRUN_CHANGESTREAM_H
