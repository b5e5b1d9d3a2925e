/*
 * Stores every change of a client's count as a compact byte stream, with tables of all open counts
 * spaced through it so that a reader can start at the nearest table. push appends a change,
 * addTable records the counts after the changes pushed so far, tableBefore finds that table and
 * Reader::next decodes one change. mark and rollback cut the stream, the tables and their bytes
 * back together.
 */
#include "changestream.h"

#include "hugepages.h"
#include "varint.h"

#include <algorithm>

namespace {

// The low two bits of each change's code; only Other is followed by a second varint holding the
// delta.
enum Step : std::uint64_t { Up = 0, Down = 1, Other = 2 };

} // namespace

ChangeStream::ChangeStream()
{
    clear();
}

void ChangeStream::clear()
{
    std::vector<std::uint8_t>().swap(bytes);
    count = 0;
    std::vector<std::uint8_t>().swap(tableBytes);
    // An empty table at the start, so every position has one before it.
    tables.assign(1, Table {0, 0, 0, 0});
    nextTableAfter = tableSpacing;
}

void ChangeStream::reserve(std::size_t changes)
{
    bytes.reserve(changes * 2);
    adviseHugePages(bytes);
}

void ChangeStream::push(std::uint32_t client, std::int32_t delta)
{
    growWithHugePages(bytes, 24);
    const std::uint64_t id = client;
    // Client 5 going up is coded as 5 << 2 | 0 = 20, and going down as 21; any other delta is
    // coded as 22, followed by the zigzagged delta.
    if (delta == 1) {
        varint::put(bytes, id << 2 | Up);
    } else if (delta == -1) {
        varint::put(bytes, id << 2 | Down);
    } else {
        varint::put(bytes, id << 2 | Other);
        varint::put(bytes, varint::zigzag(delta));
    }
    ++count;
}

void ChangeStream::addTable(const std::vector<std::uint32_t> &open,
                            const std::vector<std::int32_t> &counts)
{
    const std::size_t start = tableBytes.size();
    std::uint32_t previous = 0;
    const auto put = [&](std::uint32_t id) {
        // Ids are stored as gaps from the one before, so they must come in ascending order; counts
        // are stored as unsigned 32-bit values.
        varint::put(tableBytes, id - previous);
        varint::put(tableBytes, std::uint64_t(std::uint32_t(counts[id])));
        previous = id;
    };
    // Where a good share of all clients is open, a pass over every count
    // finds them in order sooner than sorting them does.
    if (open.size() * 16 >= counts.size()) {
        for (std::uint32_t id = 0; id < counts.size(); ++id) {
            if (counts[id] > 0)
                put(id);
        }
    } else {
        std::vector<std::uint32_t> sorted(open);
        std::sort(sorted.begin(), sorted.end());
        for (std::uint32_t id : sorted)
            put(id);
    }
    // position is the number of changes pushed so far: the table holds the counts after exactly
    // those.
    tables.push_back({count, bytes.size(), start, static_cast<std::uint32_t>(open.size())});
    // The gap before the next table grows with this table's size: a table of 3000 bytes sets
    // 12000, unless tableSpacing is larger.
    nextTableAfter = std::max(tableSpacing, 4 * (tableBytes.size() - start));
}

ChangeStream::Mark ChangeStream::mark() const
{
    return {count, bytes.size(), tables.size(), tableBytes.size()};
}

void ChangeStream::rollback(const Mark &mark)
{
    count = mark.count;
    bytes.resize(mark.bytes);
    tables.resize(mark.tables);
    tableBytes.resize(mark.tableBytes);
    // With only the empty first table left, the spacing falls back to tableSpacing.
    const std::size_t last = tables.size() > 1 ? tableBytes.size() - tables.back().tableOffset : 0;
    nextTableAfter = std::max(tableSpacing, 4 * last);
}

const ChangeStream::Table &ChangeStream::tableBefore(std::uint64_t position) const
{
    const auto found
        = std::upper_bound(tables.begin(), tables.end(), position,
                           [](std::uint64_t p, const Table &table) { return p < table.position; });
    // Never before begin: the first table has position 0, so upper_bound passes it for every
    // position.
    return *(found - 1);
}

std::size_t ChangeStream::storageBytes() const
{
    return bytes.capacity();
}

std::size_t ChangeStream::tableStorageBytes() const
{
    return tableBytes.capacity() + tables.capacity() * sizeof(Table);
}

ChangeStream::Change ChangeStream::Reader::next()
{
    const std::uint8_t *p = stream->bytes.data() + offset;
    const std::uint64_t code = varint::get(p);
    Change change {static_cast<std::uint32_t>(code >> 2), 0};
    switch (code & 3) {
    case Up:
        change.delta = 1;
        break;
    case Down:
        change.delta = -1;
        break;
    default:
        change.delta = static_cast<std::int32_t>(varint::unzigzag(varint::get(p)));
        break;
    }
    offset = std::uint64_t(p - stream->bytes.data());
    return change;
}
