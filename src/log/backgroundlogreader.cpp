#include "backgroundlogreader.h"

#include "logfilebuffer.h"
#include "parallellogreader.h"
#include "serverstart.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// Beyond this a log has no server start worth reading first: the part would
// cost as much as a good share of the whole.
constexpr std::int64_t startReach = std::int64_t(256) << 20;

#if defined(__SANITIZE_THREAD__)
#define QUILLRUN_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLRUN_TSAN_BUILD 1
#endif
#endif

#ifdef QUILLRUN_TSAN_BUILD
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

// QThread::wait() orders all that the thread did before what follows it, but
// through a mutex locked inside Qt, where the thread sanitizer cannot see it.
// These two tell it the same: the read's end, and a wait() that saw it.
struct ReadEnds
{
    void *tag;
    ~ReadEnds()
    {
#ifdef QUILLRUN_TSAN_BUILD
        __tsan_release(tag);
#endif
    }
};

void readJoined([[maybe_unused]] void *tag)
{
#ifdef QUILLRUN_TSAN_BUILD
    __tsan_acquire(tag);
#endif
}

} // namespace

std::int64_t BackgroundLogReader::lastServerStart(const std::string &path, std::int64_t reach)
{
    LogFileBuffer file;
    if (!file.open(path))
        return -1;
    return ::lastServerStart(file, reach);
}

BackgroundLogReader::BackgroundLogReader(QObject *parent)
    : QObject(parent)
{
}

BackgroundLogReader::~BackgroundLogReader()
{
    cancel();
    if (discarding.joinable())
        discarding.join();
}

void BackgroundLogReader::start(const std::string &path)
{
    cancel();
    readPath = path;
    stop = false;
    result = std::make_unique<UsageModel>(UsageModel::Empty {});
    UsageModel *model = result.get();
    thread = QThread::create([this, model, path] {
        const ReadEnds ends {this};
        const std::int64_t start = lastServerStart(path, startReach);
        if (start > 0) {
            auto first = std::make_unique<UsageModel>(UsageModel::Empty {});
            first->setReadProgress([this](std::int64_t, std::int64_t) {
                return !stop.load(std::memory_order_relaxed);
            });
            first->loadFrom(path, start);
            first->setReadProgress(nullptr);
            if (stop)
                return;
            {
                QMutexLocker lock(&partLock);
                part = std::move(first);
            }
            emit partReady();
        }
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
        // The whole history on every core; a stop is seen between pieces.
        model->setThreads(
            ParallelLogReader::threadsFor(0, QFileInfo(QString::fromUtf8(path.c_str())).size()));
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
    readJoined(this);
    disconnect(thread, nullptr, this, nullptr);
    delete thread;
    thread = nullptr;
    result.reset();
    QMutexLocker lock(&partLock);
    part.reset();
}

void BackgroundLogReader::threadFinished()
{
    // A signal of a read already cancelled may still be on its way.
    if (sender() != thread || !thread)
        return;
    thread->wait();
    readJoined(this);
    delete thread;
    thread = nullptr;
    done = std::move(result);
    if (done && done->path().empty())
        done.reset();
    {
        QMutexLocker lock(&partLock);
        part.reset();
    }
    emit finished();
}

std::unique_ptr<UsageModel> BackgroundLogReader::takePart()
{
    QMutexLocker lock(&partLock);
    return std::move(part);
}

std::unique_ptr<UsageModel> BackgroundLogReader::takeModel()
{
    return std::move(done);
}

void BackgroundLogReader::discard(std::unique_ptr<UsageModel> model)
{
    if (!model)
        return;
    // One at a time: a history is read again in seconds, given back in less.
    if (discarding.joinable())
        discarding.join();
    discarding = std::thread([gone = std::move(model)]() mutable { gone.reset(); });
}
