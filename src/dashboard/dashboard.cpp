#include "dashboard.h"

#include "accessiblesummary.h"
#include "backgroundlogreader.h"
#include "hugepages.h"

#include "daterangeselectionwidget.h"
#include "momenttext.h"
#include "piechart.h"
#include "timeserieseventhandler.h"
#include "timeseriesplot.h"

#include <QAction>
#include <QChart>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLegend>
#include <QMenu>
#include <QPalette>
#include <QVBoxLayout>

#include <QApplication>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include <string>
#include <utility>
#include <vector>

namespace {

std::int64_t synchronousLimit = std::int64_t(64) << 20;

QString displayPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

std::int64_t Dashboard::synchronousReadLimit()
{
    return synchronousLimit;
}

void Dashboard::setSynchronousReadLimit(std::int64_t bytes)
{
    synchronousLimit = bytes;
}

Dashboard::Dashboard(QWidget *parent)
    : QWidget(parent)
    , usage(std::make_unique<UsageModel>(UsageModel::Empty {}))
{
    auto *layout = new QVBoxLayout;
    setLayout(layout);

    pieChart = new PieChart;
    setPieTitle(tr("Active Users"));
    // The two charts share the height evenly. Left to their size hints, the
    // pie takes most of it and the line chart's plot area shrinks to a strip a
    // few pixels high at the window's default size.
    layout->addWidget(pieChart, 1);

    dateRangeWidget = new DateRangeSelectionWidget(QDateTime(), QDateTime(), nullptr);
    layout->addWidget(dateRangeWidget);

    timeSeriesPlot = new TimeSeriesPlot;
    plotSummary = new AccessibleSummary(timeSeriesPlot);
    // Legend, time labels and margins take about 140 pixels of the line
    // chart; below this its value labels no longer fit. The pie's least
    // keeps it 120 pixels across with room for a hovered label; while the
    // range bar's custom editor is open, the pie gives that height up to it.
    // These minimums also set the smallest size of the window, which stays
    // under the default 800 by 600.
    timeSeriesPlot->setMinimumSize(420, 240);
    pieChart->setMinimumHeight(pieMinimumHeight);
    layout->addWidget(timeSeriesPlot, 1);
    // The window's least height holds the range bar's custom box too, the
    // pie then giving its height up to the box: a window grew by the box when
    // it opened and stayed grown, and on a short screen ran off its bottom.
    // It is kept as the widget's own least, so the box never moves it.
    int least = layout->minimumSize().height();
    if (auto *box = dateRangeWidget->findChild<QWidget *>(QStringLiteral("customRangeBox"))) {
        const int open = least - pieMinimumHeight + pieLeastWithBox
            + box->minimumSizeHint().height() + std::max(0, dateRangeWidget->layout()->spacing());
        least = std::max(least, open);
    }
    setMinimumHeight(least);
    pieChart->setMinimumHeight(pieLeastWithBox);

    plotStatus = new QLabel(timeSeriesPlot->viewport());
    plotStatus->setObjectName(QStringLiteral("plotStatus"));
    plotStatus->setAlignment(Qt::AlignCenter);
    plotStatus->setWordWrap(true);
    plotStatus->setMargin(2);
    plotStatus->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Opaque, and in the chart's margin above the plot area: over the plot,
    // a translucent box washed out the line under it and seemed to cut off
    // its peaks.
    plotStatus->setStyleSheet(QStringLiteral(
        "background-color: #f3f6fa; border: 1px solid #b8c4d0; border-radius: 3px;"));
    plotMargins = timeSeriesPlot->chart()->margins();
    plotStatus->hide();
    // Kept centred on the plot as the window is resized.
    timeSeriesPlot->viewport()->installEventFilter(this);

    reader = new BackgroundLogReader(this);
    connect(reader, &BackgroundLogReader::progress, this, &Dashboard::readProgress);
    connect(reader, &BackgroundLogReader::finished, this, &Dashboard::readFinished);
    connect(reader, &BackgroundLogReader::partReady, this, &Dashboard::readPartReady);
    readLog(UsageModel::defaultLogPath());

    pieFollowsLatest = true;
    plotFollowsLatest = true;
    latestSecOffset = 604800;

    const QDateTime now = QDateTime::currentDateTime();
    updatePlots(now.addDays(-7), now, false);
    // While a large log is read, the pie waits for it rather than saying that
    // nobody is logged on.
    if (!reader->isRunning())
        showLatestInPie(false);

    connect(dateRangeWidget, SIGNAL(dateRangeChanged(QDateTime, QDateTime)), this,
            SLOT(dateWidgetChanged(QDateTime, QDateTime)));
    connect(timeSeriesPlot, SIGNAL(rangeRequested(QDateTime, QDateTime)), this,
            SLOT(rubberBandReleased(QDateTime, QDateTime)));
    // Enter on the line chart's callout, the keyboard's click.
    // What the keys point at is said first, before the chart's summary.
    connect(timeSeriesPlot, &TimeSeriesPlot::calloutMovedByKeys, this,
            [this](const QString &words) {
                plotSummary->set(tr("Active users over time"),
                                 words + QStringLiteral("; ") + plotWords, false);
            });
    connect(timeSeriesPlot, &TimeSeriesPlot::momentChosen, this, [this](const QDateTime &moment) {
        showActiveUsers(static_cast<time_t>(moment.toSecsSinceEpoch()));
    });
    connect(dateRangeWidget, SIGNAL(latestDataRequested(size_t)), this,
            SLOT(latestDataRequested(size_t)));

    setAutoFillBackground(true);
    QPalette pal;
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white));
    setPalette(pal);

    dateRangeWidget->setStyleSheet("background-color: 'white';");

    // A child, found by name by whoever needs the window to hold still.
    refreshTimer.setParent(this);
    refreshTimer.setObjectName(QStringLiteral("refreshTimer"));
    refreshTimer.setInterval(2000);
    refreshTimer.start();
    connect(&refreshTimer, SIGNAL(timeout()), this, SLOT(timerTimeout()));

    pieChart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pieChart, SIGNAL(customContextMenuRequested(const QPoint &)), this,
            SLOT(pieChartContextMenu(const QPoint &)));

    // The filter sits on the plot's viewport: a press right on the drawn line
    // is taken by the series item and never reaches the plot widget itself.
    auto *handler = new TimeSeriesEventHandler(this, timeSeriesPlot);
    timeSeriesPlot->viewport()->installEventFilter(handler);

    pieShowsMoment = false;
}

Dashboard::~Dashboard()
{
    refreshTimer.stop();
    // Closing during a read ends it at the next block instead of waiting for the rest.
    reader->cancel();
}

// A log that is not there is said where the line chart stands (and looked for
// again at each tick); a small one is read at once; a large one in the
// background, the data on screen staying until the new history replaces it.
void Dashboard::readLog(const QString &path)
{
    const QFileInfo info(path);
    const QByteArray utf8 = path.toUtf8();
    const std::string bytes(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (info.isFile() && info.size() > synchronousLimit) {
        reader->start(bytes);
        readProgress(0);
        return;
    }
    reader->cancel();
    usage->load(bytes);
    if (usage->path() == bytes) {
        wantedPath.clear();
        openFailure.clear();
        logGone = false;
    } else {
        if (usage->path().empty())
            wantedPath = path;
        openFailure = openFailureText(path);
    }
    showLogNote();
}

// Why path could not be opened, as the system says it, with the path; and
// what is shown instead when an earlier log stays on screen.
QString Dashboard::openFailureText(const QString &path) const
{
    const QFileInfo info(path);
    QString reason;
    if (!info.exists()) {
        reason = QString::fromLocal8Bit(std::strerror(ENOENT));
    } else if (info.isDir()) {
        reason = QString::fromLocal8Bit(std::strerror(EISDIR));
    } else if (!info.isFile()) {
        reason = tr("not a regular file");
    } else {
        // A regular file: opening it cannot block, and the error is the reason.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            reason = file.errorString();
    }
    QString text = reason.isEmpty()
        ? tr("No log could be opened at %1.").arg(displayPath(path))
        : tr("No log could be opened at %1: %2.").arg(displayPath(path), reason);
    if (!usage->path().empty())
        text += QLatin1Char(' ')
            + tr("Shown is still %1.").arg(displayPath(QString::fromStdString(usage->path())));
    return text;
}

void Dashboard::readProgress(int percent)
{
    if (!reader->isRunning())
        return;
    const QString name = QFileInfo(QString::fromStdString(reader->path())).fileName();
    setPlotStatus(tr("Reading %1\u2026 %2 %").arg(name).arg(percent));
}

// The newest stretch of a long log, read before the rest: shown at once when
// the window has nothing of that log yet. A log read again keeps its old
// history on screen until the whole new one is in.
void Dashboard::readPartReady()
{
    std::unique_ptr<UsageModel> first = reader->takePart();
    if (!first || (!usage->path().empty() && usage->path() == first->path()))
        return;
    reader->discard(std::exchange(usage, std::move(first)));
    showWholeModel();
}

void Dashboard::readFinished()
{
    std::unique_ptr<UsageModel> model = reader->takeModel();
    if (!model) {
        const QString failed = QString::fromStdString(reader->path());
        if (usage->path().empty())
            wantedPath = failed;
        openFailure = openFailureText(failed);
        showLogNote();
        return;
    }
    reader->discard(std::exchange(usage, std::move(model)));
    wantedPath.clear();
    openFailure.clear();
    logGone = false;
    showLogNote();
    showWholeModel();
}

// Both charts again from a model read anew, as they would stand had it been
// there from the start.
void Dashboard::showWholeModel()
{
    if (plotFollowsLatest) {
        const QDateTime now = QDateTime::currentDateTime();
        updatePlots(now.addSecs(-static_cast<qint64>(latestSecOffset)), now, false);
    } else {
        updatePlots(shownRange[0], shownRange[1], false);
    }
    if (pieShowsMoment)
        showActiveUsers(shownMoment);
    else
        showLatestInPie(false);
}

QString Dashboard::logFilePath() const
{
    return QString::fromStdString(usage->path());
}

namespace {

// Windows shorter than this are taken for a click or a slip, not a range.
bool isPlottableRange(const QDateTime &t0, const QDateTime &t1)
{
    const double a = static_cast<double>(t0.toMSecsSinceEpoch()) / 1000.0;
    const double b = static_cast<double>(t1.toMSecsSinceEpoch()) / 1000.0;
    return std::abs(b - a) >= 30.0;
}

} // namespace

void Dashboard::updatePlots(QDateTime t0, QDateTime t1, bool updateDateWidget)
{
    plotRange(t0, t1, updateDateWidget, false);
}

void Dashboard::plotRange(const QDateTime &t0, const QDateTime &t1, bool updateDateWidget,
                          bool keepTop)
{
    if (!isPlottableRange(t0, t1))
        return;
    plottedAt = QDateTime::currentDateTime();

    const qint64 s0 = t0.toMSecsSinceEpoch() / 1000;
    const qint64 s1 = t1.toMSecsSinceEpoch() / 1000;
    // A range typed backwards covers the same moments as the ordered one.
    const qint64 from = std::min(s0, s1);
    const qint64 to = std::max(s0, s1);
    UsageSeries data = usage->series(static_cast<time_t>(from), static_cast<time_t>(to));

    std::vector<double> xs;
    xs.reserve(data.times.size());
    adviseHugePages(xs);
    for (time_t t : data.times)
        xs.push_back(static_cast<double>(t));

    // The count in force where the window starts was set before it, and the
    // last one holds to the window's end; of the future nothing is known yet.
    StepSpan span;
    span.fromSecs = static_cast<double>(from);
    span.toSecs = static_cast<double>(std::min(to, plottedAt.toMSecsSinceEpoch() / 1000));
    if (const std::optional<double> carried = usage->totalInForceAt(static_cast<time_t>(from))) {
        span.hasCarriedIn = true;
        span.carriedIn = *carried;
    }
    if (logIsStale(plottedAt)) {
        span.hasHeldFrom = true;
        span.heldFromSecs = static_cast<double>(usage->latestTime());
    }

    timeSeriesPlot->clearSeries();
    timeSeriesPlot->loadStepSeries("total", std::move(xs), std::move(data.totals), span);
    timeSeriesPlot->setAxisRange(TimeAxis, static_cast<double>(s0), static_cast<double>(s1));
    // Seats are counted from zero; a re-plot of the same window keeps its
    // labels while the values stay under them.
    timeSeriesPlot->fitValueAxisToCounts(keepTop);

    if (updateDateWidget)
        dateRangeWidget->setDateRange(t0, t1);

    shownRange[0] = t0;
    shownRange[1] = t1;
    // A re-plot that keeps its axes is the log moving on, not the user.
    describePlot(from, to, keepTop);
    // A chosen moment may have left the window, or come back into it.
    updatePieTitle();
}

// The line chart in words for screen readers: the window, its highest count
// and when, and the count now, or at the window's end when that is past.
void Dashboard::describePlot(qint64 from, qint64 to, bool throttled)
{
    const auto moment = [](qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds); };
    QString text
        = tr("%1 to %2").arg(MomentText::minutes(moment(from)), MomentText::minutes(moment(to)));

    const SeriesData *line = timeSeriesPlot->loadedSeries(QStringLiteral("total"));
    bool any = false;
    double peak = 0.0;
    qint64 peakAt = from;
    double last = 0.0;
    if (line && line->step && line->span.hasCarriedIn) {
        any = true;
        peak = last = line->span.carriedIn;
    }
    for (size_t i = 0; line && i < line->values.size(); ++i) {
        if (!any || line->values[i] > peak) {
            peak = line->values[i];
            peakAt = static_cast<qint64>(line->times[i] / 1000.0);
        }
        any = true;
        last = line->values[i];
    }
    if (!any) {
        text += tr("; no data");
    } else {
        text += tr("; highest %1 at %2")
                    .arg(QString::number(peak), MomentText::seconds(moment(peakAt)));
        const bool reachesNow = to >= plottedAt.toMSecsSinceEpoch() / 1000 - 2;
        text += (reachesNow ? tr("; now %1") : tr("; %1 at the end")).arg(QString::number(last));
    }
    plotWords = text;
    plotSummary->set(tr("Active users over time"), text, throttled);
}

void Dashboard::setLogFile(QString filename)
{
    // A log read at once still holds the window for a moment: say so with a
    // wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    readLog(filename);
    if (reader->isRunning()) {
        // Read in the background: back to the latest users once it is in.
        pieShowsMoment = false;
        pieFollowsLatest = true;
        timeSeriesPlot->clearMarker();
        updatePieTitle();
        QApplication::restoreOverrideCursor();
        return;
    }
    updatePlots(shownRange[0], shownRange[1], false);
    // Back to the latest users: a moment chosen on the previous file means
    // nothing for the new one.
    showActiveUsers();
    QApplication::restoreOverrideCursor();
}

void Dashboard::showActiveUsers(time_t t)
{
    shownMoment = t;
    pieChart->setUsers(usage->usersAt(t));
    pieShowsMoment = true;
    pieFollowsLatest = false;
    timeSeriesPlot->setMarker(static_cast<double>(t));
    updatePieTitle();
}

// The newest state the log tells of; when its lines run ahead of this
// computer's clock, the state in force now, the moment where the line ends.
void Dashboard::showLatestInPie(bool followed)
{
    if (usage->snapshotCount() == 0) {
        pieChart->showNoData();
    } else {
        const QDateTime now = QDateTime::currentDateTime();
        pieChart->setUsers(secondsAhead(now) > 0
                               ? usage->usersInForceAt(static_cast<time_t>(now.toSecsSinceEpoch()))
                               : usage->latestUsers(),
                           followed);
    }
    updatePieTitle();
}

// How far the log's newest line lies after now; 0 or less for a log behind.
qint64 Dashboard::secondsAhead(const QDateTime &now) const
{
    const time_t newest = usage->latestTime();
    return newest < 0 ? 0 : static_cast<qint64>(newest) - now.toSecsSinceEpoch();
}

// The pie claims no more than is known: "Active Users" only of a log that is
// there and current; of one that ended or is gone, the moment of its last
// line; of none, nothing. A chosen moment outside the line chart's window is
// said to be so, since no marker shows it there.
QString Dashboard::pieTitleText() const
{
    if (pieShowsMoment) {
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(shownMoment));
        QString title = QStringLiteral("Users at ") + MomentText::seconds(moment);
        if (!shownRange[0].isNull() && !shownRange[1].isNull()) {
            const qint64 at = static_cast<qint64>(shownMoment);
            const qint64 a = shownRange[0].toMSecsSinceEpoch() / 1000;
            const qint64 b = shownRange[1].toMSecsSinceEpoch() / 1000;
            if (at < std::min(a, b))
                title += tr(" (before the chart's range)");
            else if (at > std::max(a, b))
                title += tr(" (after the chart's range)");
        }
        return title;
    }
    if (reader->isRunning() && usage->snapshotCount() == 0)
        return tr("Active Users");
    if (usage->snapshotCount() == 0)
        return tr("No data");
    if (logGone || logIsStale(QDateTime::currentDateTime())) {
        const QDateTime last = QDateTime::fromSecsSinceEpoch(usage->latestTime());
        return tr("Users at %1 (the log's last line)").arg(MomentText::minutes(last));
    }
    return tr("Active Users");
}

void Dashboard::updatePieTitle()
{
    const QString title = pieTitleText();
    if (title != pieChart->chart()->title())
        setPieTitle(title);
}

// Qt Charts repaints only what the new title covers: the end of a longer old
// one stayed on screen ("Users at Active Users :0:33:25").
void Dashboard::setPieTitle(const QString &title)
{
    pieChart->setTitle(title);
    pieChart->viewport()->update();
}

void Dashboard::showActiveUsers()
{
    pieShowsMoment = false;
    pieFollowsLatest = true;
    timeSeriesPlot->clearMarker();
    showLatestInPie(false);
}

void Dashboard::dateWidgetChanged(QDateTime t0, QDateTime t1)
{
    updatePlots(t0, t1, false);
    plotFollowsLatest = false;
    fixedEndFollowsNow = false;
}

void Dashboard::latestDataRequested(size_t secOffset)
{
    const QDateTime now = QDateTime::currentDateTime();
    latestSecOffset = secOffset;
    updatePlots(now.addSecs(-static_cast<qint64>(secOffset)), now, false);
    plotFollowsLatest = true;
}

// A fixed range whose end is still to come gains what the log gains; one
// wholly in the past cannot, and costs a tick nothing.
bool Dashboard::fixedRangeCoversNow(const QDateTime &now) const
{
    if (plotFollowsLatest || shownRange[0].isNull())
        return false;
    return fixedEndFollowsNow || std::max(shownRange[0], shownRange[1]) >= now;
}

void Dashboard::timerTimeout()
{
    // The history being read replaces this one whole; reading on from it
    // meanwhile would be wasted.
    if (reader->isRunning())
        return;
    if (usage->path().empty()) {
        retryMissingLog();
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const bool fixedLive = fixedRangeCoversNow(now);
    if (!pieFollowsLatest && !plotFollowsLatest && !fixedLive) {
        // A log can grow old while nothing is followed.
        showLogNote();
        return;
    }
    const UsageModel::ReadNeed need = usage->readNeeded();
    // Only a history that grew keeps the value axis's top; a replaced log
    // is a new history, fitted anew.
    const bool sameHistory = need == UsageModel::ReadNeed::Append;
    switch (need) {
    case UsageModel::ReadNeed::None:
        noteWhetherLogIsThere();
        // Lines written ahead of this clock come due as it moves on.
        if (pieFollowsLatest && secondsAhead(now) > 0)
            showLatestInPie(true);
        return;
    case UsageModel::ReadNeed::Full:
        // Rewritten, replaced or read in another zone: a large log is read
        // again in the background while its old history stays on screen.
        if (QFileInfo(logFilePath()).size() > synchronousLimit) {
            readLog(logFilePath());
            return;
        }
        break;
    case UsageModel::ReadNeed::Append:
        break;
    }
    if (!usage->refresh()) {
        noteWhetherLogIsThere();
        return;
    }
    logGone = false;
    showLogNote();
    if (pieFollowsLatest)
        showLatestInPie(true);
    if (plotFollowsLatest) {
        plotRange(now.addSecs(-static_cast<qint64>(latestSecOffset)), now, false, sameHistory);
    } else if (fixedLive) {
        // Same axes, new data; a range dragged up to the present grows with it.
        if (fixedEndFollowsNow)
            plotRange(shownRange[0], std::max(now, shownRange[1]), true, sameHistory);
        else
            plotRange(shownRange[0], shownRange[1], false, sameHistory);
    }
}

// One stat a tick while nothing could be opened; the log a server has not
// written yet is read once it is there, and shown as if it had been at start.
void Dashboard::retryMissingLog()
{
    // A file that is there but may not be read is tried again only once its
    // permissions change; each try would print its failure again.
    const QFileInfo info(wantedPath);
    if (wantedPath.isEmpty() || !info.isFile() || !info.isReadable())
        return;
    readLog(wantedPath);
    if (!usage->path().empty())
        showWholeModel();
}

// A followed log that vanished keeps its data on screen, but the window says
// it is gone until it returns.
void Dashboard::noteWhetherLogIsThere()
{
    logGone = !QFileInfo(logFilePath()).exists();
    showLogNote();
}

// What the window says about the log where the line chart stands: why the
// log asked for could not be opened, that it is gone, that it could not be
// read or holds nothing to draw. A read in the background says how far it
// got instead.
QString Dashboard::logNote() const
{
    if (!openFailure.isEmpty())
        return openFailure;
    const QString path = logFilePath();
    if (path.isEmpty())
        return QString();
    if (logGone)
        return tr("The log %1 is gone; shown is what it held.").arg(displayPath(path));
    if (const int error = usage->readError())
        return tr("The log %1 could not be read: %2.")
            .arg(displayPath(path), QString::fromLocal8Bit(std::strerror(error)));
    if (usage->snapshotCount() == 0) {
        return QFileInfo(path).size() == 0
            ? tr("The log %1 is empty.").arg(displayPath(path))
            : tr("The log %1 holds no server events.").arg(displayPath(path));
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (logIsStale(now)) {
        const QDateTime last = QDateTime::fromSecsSinceEpoch(usage->latestTime());
        const qint64 days = last.secsTo(now) / 86400;
        return tr("Last line of the log: %1 (%2).")
            .arg(MomentText::minutes(last),
                 days == 1 ? tr("1 day ago") : tr("%1 days ago").arg(days));
    }
    // A server whose clock runs ahead writes lines that are still to come
    // here: the line and the pie stop at now, and the window says why. A few
    // seconds are the clocks' usual disagreement.
    const qint64 ahead = secondsAhead(now);
    if (ahead >= 60) {
        const qint64 minutes = (ahead + 30) / 60;
        return tr("The log runs %1 ahead of this computer's clock.")
            .arg(minutes == 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes));
    }
    return QString();
}

// A log whose newest moment is more than a day old has ended, or its server
// has: a flat line held up to now would look like a quiet live server. A
// night without logons is under a day.
bool Dashboard::logIsStale(const QDateTime &now) const
{
    const time_t newest = usage->latestTime();
    return newest >= 0 && now.toSecsSinceEpoch() - static_cast<qint64>(newest) > 86400;
}

void Dashboard::showLogNote()
{
    if (reader->isRunning())
        return;
    const QString text = logNote();
    if (text != plotStatus->text() || plotStatus->isHidden() != text.isEmpty())
        setPlotStatus(text);
    // What the note says of the log, the pie's title says of its users.
    updatePieTitle();
}

void Dashboard::setPlotStatus(const QString &text)
{
    plotStatus->setText(text);
    plotStatus->setAccessibleName(text);
    plotStatus->setVisible(!text.isEmpty());
    placePlotStatus();
}

// The note hides no data: over the middle of a plot that has none, and
// otherwise across the top of the line chart, whose plot area moves down to
// make room.
void Dashboard::placePlotStatus()
{
    QWidget *area = timeSeriesPlot->viewport();
    QMargins margins = plotMargins;
    bool showLegend = true;
    if (!plotStatus->isHidden()) {
        const bool overData = usage->snapshotCount() > 0;
        const int width = overData ? std::max(100, area->width() - 8)
                                   : std::max(100, std::min(area->width() - 40, 600));
        plotStatus->setFixedWidth(width);
        // The wrapped text's height at this width; adjustSize() takes the
        // height for the label's own preferred, narrower width.
        plotStatus->setFixedHeight(plotStatus->heightForWidth(width));
        if (overData) {
            plotStatus->move((area->width() - plotStatus->width()) / 2, 2);
            // The top value label stands half above the plot area. The legend
            // (it names the one line) and the room below it make way, so that
            // the plot area keeps its height in the smallest window.
            margins.setTop(std::max(plotMargins.top(), plotStatus->height() + 10));
            margins.setBottom(4);
            showLegend = false;
        } else {
            plotStatus->move((area->width() - plotStatus->width()) / 2,
                             (area->height() - plotStatus->height()) / 2);
        }
    }
    if (timeSeriesPlot->chart()->margins() != margins)
        timeSeriesPlot->chart()->setMargins(margins);
    timeSeriesPlot->chart()->legend()->setVisible(showLegend);
}

bool Dashboard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == timeSeriesPlot->viewport() && event->type() == QEvent::Resize
        && !plotStatus->isHidden())
        placePlotStatus();
    return QWidget::eventFilter(watched, event);
}

void Dashboard::rubberBandReleased(QDateTime t0, QDateTime t1)
{
    // Released at the right edge of a window that ended at the present: the
    // range reaches now, and keeps reaching it as the log grows.
    const QDateTime shownEnd = std::max(shownRange[0], shownRange[1]);
    const qint64 spanMs
        = std::abs(shownRange[1].toMSecsSinceEpoch() - shownRange[0].toMSecsSinceEpoch());
    const qint64 slackMs = std::max<qint64>(1000, spanMs / 500);
    const bool reachesNow = !shownEnd.isNull() && !plottedAt.isNull()
        && std::abs(shownEnd.msecsTo(plottedAt)) <= 2000
        && std::max(t0, t1).msecsTo(shownEnd) <= slackMs;
    updatePlots(t0, t1, true);
    // A dragged window is a fixed range, as one typed into the range bar: were
    // it followed, the next tick would put the preset back while the bar still
    // shows the dragged dates. A click is no range and leaves following alone.
    if (isPlottableRange(t0, t1)) {
        plotFollowsLatest = false;
        fixedEndFollowsNow = reachesNow;
    }
}

void Dashboard::pieChartContextMenu(const QPoint &p)
{
    if (!pieShowsMoment)
        return;
    auto *menu = new QMenu(tr("Context menu"), this);
    auto *action = new QAction(QStringLiteral("Show latest"), this);
    connect(action, SIGNAL(triggered()), this, SLOT(showActiveUsers()));
    menu->addAction(action);
    menu->exec(pieChart->viewport()->mapToGlobal(p));
    delete action;
    delete menu;
}
