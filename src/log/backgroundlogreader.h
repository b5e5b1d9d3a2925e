#ifndef QUILLRUN_BACKGROUNDLOGREADER_H
#define QUILLRUN_BACKGROUNDLOGREADER_H

#include "usagemodel.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <string>

class QThread;

// Reads a whole log into a new UsageModel on a thread of its own, so that a
// log of years never holds up the thread that asked for it: that thread keeps
// its old model (and keeps showing it) until finished() hands over the new
// one. Progress arrives as a percentage through queued signals; the read
// looks for a stop between blocks of the file, so cancelling, or destroying
// the reader, returns within one block's parse.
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

signals:
    void progress(int percent);
    void finished();

private slots:
    void threadFinished();

private:
    QThread *thread = nullptr;
    std::string readPath;
    std::atomic<bool> stop {false};
    std::unique_ptr<UsageModel> result;
    std::unique_ptr<UsageModel> done;
};

#endif // QUILLRUN_BACKGROUNDLOGREADER_H
