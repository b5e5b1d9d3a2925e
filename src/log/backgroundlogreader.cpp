#include "backgroundlogreader.h"

#include <QThread>

#include <algorithm>

BackgroundLogReader::BackgroundLogReader(QObject *parent)
    : QObject(parent)
{
}

BackgroundLogReader::~BackgroundLogReader()
{
    cancel();
}

void BackgroundLogReader::start(const std::string &path)
{
    cancel();
    readPath = path;
    stop = false;
    result = std::make_unique<UsageModel>(UsageModel::Empty {});
    UsageModel *model = result.get();
    thread = QThread::create([this, model, path] {
        int shown = -1;
        model->setReadProgress([this, &shown](std::int64_t read, std::int64_t size) {
            const int percent
                = size > 0 ? static_cast<int>(std::min<std::int64_t>(100, read * 100 / size)) : 100;
            // One signal per percent: a queued signal per block would flood
            // the receiving thread's queue with a gigabyte's worth.
            if (percent != shown) {
                shown = percent;
                emit progress(percent);
            }
            return !stop.load(std::memory_order_relaxed);
        });
        model->load(path);
        model->setReadProgress(nullptr);
    });
    connect(thread, &QThread::finished, this, &BackgroundLogReader::threadFinished);
    thread->start();
}

void BackgroundLogReader::cancel()
{
    if (!thread)
        return;
    stop = true;
    thread->wait();
    disconnect(thread, nullptr, this, nullptr);
    delete thread;
    thread = nullptr;
    result.reset();
}

void BackgroundLogReader::threadFinished()
{
    // A signal of a read already cancelled may still be on its way.
    if (sender() != thread || !thread)
        return;
    thread->wait();
    delete thread;
    thread = nullptr;
    done = std::move(result);
    if (done && done->path().empty())
        done.reset();
    emit finished();
}

std::unique_ptr<UsageModel> BackgroundLogReader::takeModel()
{
    return std::move(done);
}
