#include "usagemodel.h"
#include "usagereport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

int usageError(const QString &message)
{
    std::fprintf(stderr, "quillrun-report: %s\nTry 'quillrun-report --help'.\n",
                 qPrintable(message));
    return 2;
}

// YYYY-MM-DD[THH:MM[:SS]] as local time. A reading in the hour skipped when
// daylight saving starts is taken as standard time, as the model reads the log.
bool parseMoment(const QString &text, time_t &result)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:T(\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    const QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid()) {
        result = static_cast<time_t>(local.toSecsSinceEpoch());
        return true;
    }
    tm reading {};
    reading.tm_year = date.year() - 1900;
    reading.tm_mon = date.month() - 1;
    reading.tm_mday = date.day();
    reading.tm_hour = time.hour();
    reading.tm_min = time.minute();
    reading.tm_sec = time.second();
    reading.tm_isdst = 0;
    result = mktime(&reading);
    return true;
}

// The model's constructor reads the log in the working directory and reports
// on standard output when there is none. Neither belongs in this tool's
// output, and reading a large log there would only waste time, so it is
// built in an empty directory with standard output silenced.
std::unique_ptr<UsageModel> makeEmptyModel()
{
    const int workingDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QTemporaryDir emptyDirectory;
    const bool moved = workingDirectory >= 0 && emptyDirectory.isValid()
        && ::chdir(QFile::encodeName(emptyDirectory.path()).constData()) == 0;

    std::cout.flush();
    std::fflush(stdout);
    const int savedOutput = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedOutput >= 0 && devNull >= 0)
        ::dup2(devNull, STDOUT_FILENO);

    auto model = std::make_unique<UsageModel>();

    std::cout.flush();
    std::fflush(stdout);
    if (savedOutput >= 0 && devNull >= 0)
        ::dup2(savedOutput, STDOUT_FILENO);
    if (savedOutput >= 0)
        ::close(savedOutput);
    if (devNull >= 0)
        ::close(devNull);
    if (moved && ::fchdir(workingDirectory) != 0)
        model.reset();
    if (workingDirectory >= 0)
        ::close(workingDirectory);
    return model;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillrun-report"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Summarises a licence server log: first and last moment, number of snapshots, the\n"
        "peak of active users and the clients with the highest own peaks. With --snapshots,\n"
        "prints every snapshot as <time>\\t<total>\\t<client>=<count>;... instead."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption snapshotsOption(
        QStringLiteral("snapshots"), QStringLiteral("Print every snapshot, one line each."));
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QStringLiteral("Only snapshots at or after this local moment, YYYY-MM-DD[THH:MM[:SS]] "
                       "(missing parts are zero)."),
        QStringLiteral("WHEN"));
    const QCommandLineOption toOption(
        QStringLiteral("to"),
        QStringLiteral("Only snapshots at or before this local moment, YYYY-MM-DD[THH:MM[:SS]] "
                       "(missing parts are zero)."),
        QStringLiteral("WHEN"));
    parser.addOptions({snapshotsOption, fromOption, toOption});
    parser.addPositionalArgument(QStringLiteral("LOG"), QStringLiteral("The log file to read."));

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no LOG given"));
    if (positional.size() > 1)
        return usageError(QStringLiteral("one LOG only, got %1").arg(positional.size()));

    time_t from = std::numeric_limits<time_t>::min();
    time_t to = std::numeric_limits<time_t>::max();
    if (parser.isSet(fromOption) && !parseMoment(parser.value(fromOption), from))
        return usageError(QStringLiteral("--from wants YYYY-MM-DD[THH:MM[:SS]], got '%1'")
                              .arg(parser.value(fromOption)));
    if (parser.isSet(toOption) && !parseMoment(parser.value(toOption), to))
        return usageError(QStringLiteral("--to wants YYYY-MM-DD[THH:MM[:SS]], got '%1'")
                              .arg(parser.value(toOption)));
    if (from > to)
        return usageError(QStringLiteral("--from lies after --to"));

    std::unique_ptr<UsageModel> model = makeEmptyModel();
    if (!model) {
        std::fprintf(stderr, "quillrun-report: cannot return to the working directory\n");
        return 1;
    }
    // The argument's own bytes: the model takes paths as bytes, like open().
    const std::string log = QFile::encodeName(positional.constFirst()).toStdString();
    model->load(log);
    // The model reports an unreadable log itself; it shows here only as a
    // path that was not taken.
    if (model->path() != log)
        return 1;

    const UsageReport report(*model, from, to);
    const bool written = parser.isSet(snapshotsOption) ? report.writeSnapshots(stdout)
                                                       : report.writeSummary(stdout);
    if (!written) {
        std::fprintf(stderr, "quillrun-report: cannot write the output\n");
        return 1;
    }
    return 0;
}
