#ifndef QUILLRUN_SNAPSHOTLIST_H
#define QUILLRUN_SNAPSHOTLIST_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

// The snapshots of a history in index order: each one's time, its total and
// its position in the change stream.
//
// Stored plainly that is twenty bytes a snapshot, more than a log line's
// share of the file. Neighbours differ little: a few seconds, one change, a
// total one up or down. So the list keeps every 64th snapshot whole in a
// block head and the others as the differences from the one before, in
// variable-length bytes: about four bytes a snapshot. Reading one snapshot
// decodes at most 63 others; a cursor reads them in order at the cost of
// decoding each once. Changing anything but the last one rewrites the list
// from there on, which only lines out of time order ask for.
class SnapshotList
{
public:
    struct Snapshot
    {
        time_t time;
        std::uint64_t position;
        std::int32_t total;
    };

    void clear();
    void reserve(std::size_t snapshots);

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    Snapshot at(std::size_t index) const;
    const Snapshot &back() const { return last; }

    void push_back(const Snapshot &snapshot);
    void setBack(const Snapshot &snapshot);
    // Keeps the first `size` snapshots.
    void truncate(std::size_t size);

    // The first snapshot from `first` on whose time is not before t, for
    // snapshots whose times ascend from `first`.
    std::size_t lowerBound(time_t t, std::size_t first = 0) const;

    std::size_t storageBytes() const;

    // Reads the snapshots from an index on, one after another. The list must
    // not change while a cursor reads it.
    class Cursor
    {
    public:
        Cursor(const SnapshotList &list, std::size_t index);
        bool atEnd() const { return index >= list->count; }
        std::size_t position() const { return index; }
        const Snapshot &operator*() const { return current; }
        const Snapshot *operator->() const { return &current; }
        void advance();

    private:
        void load();

        const SnapshotList *list;
        std::size_t index;
        Snapshot current {};
        const std::uint8_t *bytes = nullptr;
    };

private:
    static constexpr std::size_t blockLength = 64;
    struct Block
    {
        Snapshot head;
        std::uint64_t offset;
    };

    void encode(const Snapshot &previous, const Snapshot &snapshot);
    static void decode(const std::uint8_t *&p, Snapshot &snapshot);

    std::vector<Block> blocks;
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;
    // The last snapshot, the one before it and where the last one's bytes
    // begin, so that a second with several lines rewrites only its own.
    Snapshot last {};
    Snapshot beforeLast {};
    std::size_t lastOffset = 0;
};

#endif // QUILLRUN_SNAPSHOTLIST_H
