#ifndef QUILLRUN_BACKGROUNDLOGREADER_H
#define QUILLRUN_BACKGROUNDLOGREADER_H

#include "usagemodel.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class QThread;

// Reads a whole log into a new UsageModel on a thread of its own, so that a
// log of years never holds up the thread that asked for it: that thread keeps
// its old model (and keeps showing it) until finished() hands over the new
// one. Progress arrives as a percentage through queued signals; the read
// looks for a stop between blocks of the file (between the pieces of a whole
// read, which runs on every core), so cancelling, or destroying the reader,
// returns within one block's or piece's parse.
//
// A long log is read twice, the end first: the state at any moment depends
// only on the lines since the last server start before it, so the stretch
// from the log's last server start to its end is the true history of the
// newest days. It is read first (a few per cent of a log of years) and
// offered through partReady(), so that the newest week can be shown long
// before the whole file is in; then the whole log is read from its start.
class BackgroundLogReader : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundLogReader(QObject *parent = nullptr);
    ~BackgroundLogReader() override;

    // Starts reading path (UTF-8), stopping a read under way first.
    void start(const std::string &path);
    // Stops a read under way and forgets it; no finished() follows.
    void cancel();
    bool isRunning() const { return thread != nullptr; }
    // The path being read, or last read.
    const std::string &path() const { return readPath; }
    // The model of the read that finished() announced, once; null before,
    // and null when the file could not be opened.
    std::unique_ptr<UsageModel> takeModel();
    // The history from the log's last server start on, once partReady()
    // announced it; null otherwise. Taken once.
    std::unique_ptr<UsageModel> takePart();

    // Destroys a model on a thread of its own: giving back the memory of a
    // history of years takes longer than the thread that shows it may wait.
    // The reader's destruction waits for it.
    void discard(std::unique_ptr<UsageModel> model);

    // Where the log's last server start begins, among the lines that begin
    // no more than reach bytes before its end (see serverstart.h); -1 when
    // there is none there or the file cannot be opened.
    static std::int64_t lastServerStart(const std::string &path, std::int64_t reach);

signals:
    void progress(int percent);
    void finished();
    void partReady();

private slots:
    void threadFinished();

private:
    QThread *thread = nullptr;
    std::string readPath;
    std::atomic<bool> stop {false};
    std::unique_ptr<UsageModel> result;
    std::unique_ptr<UsageModel> done;
    QMutex partLock;
    std::unique_ptr<UsageModel> part;
    std::thread discarding;
};

#endif // QUILLRUN_BACKGROUNDLOGREADER_H
