#include "snapshotlist.h"

#include "hugepages.h"
#include "varint.h"

#include <algorithm>

namespace {

// Differences in unsigned arithmetic: lines out of order and runs that start
// over make them negative, and no value may overflow.
std::int64_t difference(std::uint64_t a, std::uint64_t b)
{
    return static_cast<std::int64_t>(a - b);
}

} // namespace

void SnapshotList::clear()
{
    std::vector<Block>().swap(blocks);
    std::vector<std::uint8_t>().swap(bytes);
    count = 0;
    last = Snapshot();
    beforeLast = Snapshot();
    lastOffset = 0;
}

void SnapshotList::reserve(std::size_t snapshots)
{
    blocks.reserve(snapshots / blockLength + 1);
    // Most snapshots take three to four bytes.
    bytes.reserve(snapshots * 4);
    adviseHugePages(bytes);
}

// A snapshot after another: the time's difference, then the total's
// difference and the position's in one byte when the position moved by at
// most two changes (nearly always: one logon or logoff), else the position's
// difference on its own.
void SnapshotList::encode(const Snapshot &previous, const Snapshot &snapshot)
{
    varint::put(
        bytes,
        varint::zigzag(difference(std::uint64_t(snapshot.time), std::uint64_t(previous.time))));
    const std::int64_t moved = difference(snapshot.position, previous.position);
    const std::uint64_t totalCode = varint::zigzag(std::int64_t(snapshot.total) - previous.total);
    if (moved >= 0 && moved <= 2) {
        varint::put(bytes, (totalCode << 2) | std::uint64_t(moved));
    } else {
        varint::put(bytes, (totalCode << 2) | 3);
        varint::put(bytes, varint::zigzag(moved));
    }
}

void SnapshotList::decode(const std::uint8_t *&p, Snapshot &snapshot)
{
    snapshot.time = static_cast<time_t>(std::uint64_t(snapshot.time)
                                        + std::uint64_t(varint::unzigzag(varint::get(p))));
    const std::uint64_t code = varint::get(p);
    snapshot.total = static_cast<std::int32_t>(snapshot.total + varint::unzigzag(code >> 2));
    const std::uint64_t moved = code & 3;
    if (moved != 3)
        snapshot.position += moved;
    else
        snapshot.position += std::uint64_t(varint::unzigzag(varint::get(p)));
}

void SnapshotList::push_back(const Snapshot &snapshot)
{
    // Three differences of at most ten bytes each.
    growWithHugePages(bytes, 32);
    if (count % blockLength == 0) {
        blocks.push_back({snapshot, bytes.size()});
    } else {
        lastOffset = bytes.size();
        encode(last, snapshot);
    }
    beforeLast = last;
    last = snapshot;
    ++count;
}

void SnapshotList::setBack(const Snapshot &snapshot)
{
    if ((count - 1) % blockLength == 0) {
        blocks.back().head = snapshot;
    } else {
        bytes.resize(lastOffset);
        growWithHugePages(bytes, 32);
        encode(beforeLast, snapshot);
    }
    last = snapshot;
}

void SnapshotList::truncate(std::size_t size)
{
    if (size >= count)
        return;
    if (size == 0) {
        blocks.clear();
        bytes.clear();
        count = 0;
        last = beforeLast = Snapshot();
        lastOffset = 0;
        return;
    }
    // Decode the block of the new last snapshot up to it.
    const std::size_t lastIndex = size - 1;
    const std::size_t block = lastIndex / blockLength;
    Snapshot current = blocks[block].head;
    Snapshot previous {};
    const std::uint8_t *p = bytes.data() + blocks[block].offset;
    std::size_t offset = blocks[block].offset;
    for (std::size_t i = block * blockLength; i < lastIndex; ++i) {
        previous = current;
        offset = std::size_t(p - bytes.data());
        decode(p, current);
    }
    bytes.resize(std::size_t(p - bytes.data()));
    blocks.resize(block + 1);
    count = size;
    last = current;
    beforeLast = previous;
    lastOffset = offset;
}

SnapshotList::Snapshot SnapshotList::at(std::size_t index) const
{
    const std::size_t block = index / blockLength;
    Snapshot snapshot = blocks[block].head;
    const std::uint8_t *p = bytes.data() + blocks[block].offset;
    for (std::size_t i = block * blockLength; i < index; ++i)
        decode(p, snapshot);
    return snapshot;
}

std::size_t SnapshotList::lowerBound(time_t t, std::size_t first) const
{
    if (first >= count)
        return count;
    // The first block after first's whose head is not before t; the answer
    // lies in the block before it, or is its head.
    const auto firstBlock = blocks.begin() + std::ptrdiff_t(first / blockLength);
    const auto found = std::lower_bound(firstBlock + 1, blocks.end(), t,
                                        [](const Block &b, time_t v) { return b.head.time < v; });
    const std::size_t end = std::min(count, std::size_t(found - blocks.begin()) * blockLength);
    std::size_t scan = std::max(first, std::size_t(found - blocks.begin() - 1) * blockLength);
    for (Cursor cursor(*this, scan); scan < end; cursor.advance(), ++scan) {
        if (cursor->time >= t)
            return scan;
    }
    return end;
}

std::size_t SnapshotList::storageBytes() const
{
    return blocks.capacity() * sizeof(Block) + bytes.capacity();
}

SnapshotList::Cursor::Cursor(const SnapshotList &list, std::size_t index)
    : list(&list)
    , index(index)
{
    if (index < list.count)
        load();
}

void SnapshotList::Cursor::load()
{
    const std::size_t block = index / blockLength;
    current = list->blocks[block].head;
    bytes = list->bytes.data() + list->blocks[block].offset;
    for (std::size_t i = block * blockLength; i < index; ++i)
        decode(bytes, current);
}

void SnapshotList::Cursor::advance()
{
    ++index;
    if (index >= list->count)
        return;
    if (index % blockLength == 0) {
        const Block &block = list->blocks[index / blockLength];
        current = block.head;
        bytes = list->bytes.data() + block.offset;
    } else {
        decode(bytes, current);
    }
}
