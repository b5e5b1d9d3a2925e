#ifndef QUILLRUN_TESTS_HARDENING_WRITERPROCESS_H
#define QUILLRUN_TESTS_HARDENING_WRITERPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The helper process that writes or locks the log, driven a line at a time.
class WriterProcess
{
public:
    explicit WriterProcess(const QStringList &arguments)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QUILLRUN_LOGWRITER), arguments);
    }
    ~WriterProcess()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(10000);
    }

    bool started() { return process.waitForStarted(10000); }

    // The helper's next line of output; empty when none came within the
    // (generous) bound, which the caller reports as a failure.
    QByteArray readLine()
    {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(60000))
                return QByteArray();
        }
        return process.readLine().trimmed();
    }

    void send(const QByteArray &line)
    {
        process.write(line + '\n');
        process.waitForBytesWritten(10000);
    }

    QByteArray command(const QByteArray &line)
    {
        send(line);
        return readLine();
    }

    bool readyToRead() { return process.canReadLine() || process.waitForReadyRead(0); }
    void closeInput() { process.closeWriteChannel(); }

private:
    QProcess process;
};

#endif // QUILLRUN_TESTS_HARDENING_WRITERPROCESS_H
