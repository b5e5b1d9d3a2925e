#include "piechart.h"

#include "accessiblesummary.h"

#include <QLabel>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtMath>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace QtCharts;

namespace {

// The client a slice label names: the label less its " {count}". The count of
// a hovered slice may change at a rebuild while the slice stays the same.
QString labelKey(const QString &label)
{
    const int brace = label.lastIndexOf(QStringLiteral(" {"));
    if (label.startsWith(QStringLiteral("Others (")))
        return QStringLiteral("Others");
    return brace < 0 ? label : label.left(brace);
}

// The whole label of a slice: what it shows may be shortened while hovered.
const char *const fullLabelProperty = "fullLabel";

QString fullLabel(const QPieSlice *slice)
{
    const QVariant full = slice->property(fullLabelProperty);
    return full.isValid() ? full.toString() : slice->label();
}

// Slice colours, largest share first; the theme's own run out into blues so
// pale that slices could hardly be told from the white ground. Each keeps at
// least 3:1 against white, and neighbours differ in hue as well as lightness
// so that they stay apart for people who see fewer colours. Grey is the
// shared "Others" slice alone.
const QRgb sliceColours[PieChart::maxSlices - 1] = {
    0x1f63a8, 0xe65100, 0x0f7b6c, 0xad1457, 0x558b2f, 0x7048b8,
    0x0277bd, 0x8a5a00, 0xc2185b, 0x00838f, 0x6d4c41,
};
const QRgb othersColour = 0x707070;
// Slice labels are text: 4.5:1 at least against the white beside the pie.
const QRgb sliceLabelColour = 0x262626;

} // namespace

PieChart::PieChart()
    : QChartView(static_cast<QWidget *>(nullptr))
    , pieChart(new QChart)
{
    pieChart->legend()->setVisible(false);
    // The chart's default margins took a fifth of a small pie's height; the
    // room for hovered labels is kept by fitPieToLabels.
    pieChart->setMargins(QMargins(4, 0, 4, 0));
    // Slices only see the mouse when the chart lets hover events through.
    pieChart->setAcceptHoverEvents(true);
    setRenderHint(QPainter::Antialiasing);
    // The base built a default chart of its own; setChart only lets go of it.
    QChart *defaultChart = chart();
    setChart(pieChart);
    delete defaultChart;

    noUsers = new QLabel(tr("No users"), viewport());
    noUsers->setObjectName(QStringLiteral("noUsersLabel"));
    noUsers->setAlignment(Qt::AlignCenter);
    noUsers->setAttribute(Qt::WA_TransparentForMouseEvents);
    noUsers->hide();
    connect(pieChart, &QChart::plotAreaChanged, this, [this] { fitPieToLabels(); });

    // A chart is a picture to screen readers: they get the pie in words.
    summary = new AccessibleSummary(this);
    description = tr("No users");
    updateSummary(false);
}

PieChart::~PieChart() = default;

void PieChart::setUsers(const UserCounts &users, bool followed)
{
    auto *series = new QPieSeries;
    pieChart->removeAllSeries();

    std::vector<std::pair<int, std::string>> entries;
    entries.reserve(users.size());
    for (const auto &entry : users)
        entries.emplace_back(entry.second, entry.first);
    // Equal counts in the order of their names, so that a rebuild of the same
    // table draws the same pie.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });

    const size_t own = entries.size() > size_t(maxSlices) ? size_t(maxSlices - 1) : entries.size();
    int total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto &entry = entries[i];
        total += std::max(entry.first, 0);
        if (i >= own)
            continue;
        const QString label
            = QString::fromStdString(entry.second) + QString(" {%0}").arg(entry.first);
        // A negative share would make the other slices overrun the circle; such an
        // entry keeps its slice and label but takes no room.
        series->append(label, static_cast<double>(std::max(entry.first, 0)));
    }
    if (own < entries.size()) {
        int rest = 0;
        for (size_t i = own; i < entries.size(); ++i)
            rest += std::max(entries[i].first, 0);
        series->append(QStringLiteral("Others (%1 clients) {%2}")
                           .arg(static_cast<qulonglong>(entries.size() - own))
                           .arg(rest),
                       static_cast<double>(rest));
    }

    pieChart->addSeries(series);
    const QList<QPieSlice *> slices = series->slices();
    for (int i = 0; i < slices.size(); ++i) {
        QPieSlice *slice = slices[i];
        const bool others = own < entries.size() && i == slices.size() - 1;
        slice->setBrush(QColor(others ? othersColour : sliceColours[i % (maxSlices - 1)]));
        // A white edge parts neighbouring slices whatever their colours.
        slice->setBorderColor(Qt::white);
        slice->setLabelBrush(QColor(sliceLabelColour));
        connect(slice, SIGNAL(hovered(bool)), this, SLOT(sliceHovered(bool)));
    }
    fitPieToLabels();

    noUsers->setVisible(total == 0);
    placeNoUsersLabel();

    if (total == 0) {
        description = tr("No users");
    } else {
        const long clients = std::count_if(entries.begin(), entries.end(),
                                           [](const auto &entry) { return entry.first > 0; });
        description = (total == 1 ? tr("1 seat") : tr("%1 seats").arg(total))
            + (clients == 1 ? tr(" held by 1 client") : tr(" held by %1 clients").arg(clients))
            + tr("; most: %1 with %2")
                  .arg(QString::fromStdString(entries.front().second))
                  .arg(entries.front().first);
    }
    updateSummary(followed);

    // The mouse has not moved, so the scene sends no new hover: show the label
    // of the slice that took the place of the one under it.
    if (!hoveredLabel.isEmpty()) {
        for (QPieSlice *slice : series->slices()) {
            if (labelKey(slice->label()) == hoveredLabel) {
                showLabel(slice, true);
                return;
            }
        }
    }
    hoveredLabel.clear();
}

// A hovered slice moves out by a tenth of the radius and draws its label
// beyond a leader of another tenth; Qt Charts drops the text of a label that
// leaves the chart and keeps only the leader. The pie is made small enough
// that a label above or below it still has room for a line of text.
void PieChart::setTitle(const QString &title)
{
    pieChart->setTitle(title);
    updateSummary(false);
}

void PieChart::updateSummary(bool throttled)
{
    summary->set(pieChart->title(), description, throttled);
}

void PieChart::fitPieToLabels()
{
    const auto all = pieChart->series();
    if (all.isEmpty())
        return;
    auto *series = static_cast<QPieSeries *>(all.first());
    const QRectF area = pieChart->plotArea();
    const double side = std::min(area.width(), area.height());
    if (side <= 0)
        return;
    const double textHeight = QFontMetricsF(QPieSlice().labelFont()).height() + 4.0;
    // Room above the pie: (1 - size) / 2 of the side; needed: the explosion
    // and the leader (each 0.15 of the radius, so 0.15 of size times the side)
    // and the text.
    const double size = (side - 2.0 * textHeight) / (side * 1.3);
    series->setPieSize(std::clamp(size, 0.3, 0.7));
}

void PieChart::placeNoUsersLabel()
{
    noUsers->adjustSize();
    const QRect area = viewport()->rect();
    noUsers->move(area.center() - noUsers->rect().center());
}

void PieChart::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    placeNoUsersLabel();
}

void PieChart::leaveEvent(QEvent *event)
{
    hoveredLabel.clear();
    QChartView::leaveEvent(event);
}

void PieChart::sliceHovered(bool state)
{
    auto *slice = qobject_cast<QPieSlice *>(sender());
    if (!slice)
        return;

    if (state) {
        showLabel(slice, true);
        setRenderHint(QPainter::Antialiasing, true);
        hoveredLabel = labelKey(fullLabel(slice));
    } else {
        showLabel(slice, false);
        if (hoveredLabel == labelKey(fullLabel(slice)))
            hoveredLabel.clear();
    }
}

// Qt Charts cuts a label that would leave the chart at its end, and a long
// client name took its count "{5}" with it. The name is shortened instead,
// to what fits beside the pie on either side, and the whole label is the
// slice's tooltip.
void PieChart::showLabel(QPieSlice *slice, bool shown)
{
    const QString full = fullLabel(slice);
    slice->setExploded(shown);
    slice->setLabelVisible(shown);
    if (!shown) {
        slice->setLabel(full);
        setToolTip(QString());
        return;
    }
    slice->setProperty(fullLabelProperty, full);
    const int brace = full.lastIndexOf(QStringLiteral(" {"));
    const QString count = brace < 0 ? QString() : full.mid(brace);
    const QString name = brace < 0 ? full : full.left(brace);
    const QFontMetricsF metrics(slice->labelFont());
    const QRectF area = pieChart->plotArea();
    QString shortName = name;
    if (area.width() > 0 && area.height() > 0) {
        // The label starts where the leader ends, past the exploded slice
        // (0.15 of the radius out, the leader as long again), and runs away
        // from the pie: rightwards on the right half, leftwards on the left.
        const double radius
            = slice->series()->pieSize() * std::min(area.width(), area.height()) / 2.0;
        const double angle = slice->startAngle() + slice->angleSpan() / 2.0;
        const double start = area.center().x() + 1.3 * radius * std::sin(qDegreesToRadians(angle));
        // Qt Charts cuts at the plot area's edge, and draws the text with a
        // few pixels of padding.
        const double room = (angle < 180.0 ? area.right() - start : start - area.left())
            - metrics.horizontalAdvance(count) - 12.0;
        // Six characters stay in any case: a name cut to a letter or two
        // names no one.
        const double least = metrics.horizontalAdvance(name.left(6) + QChar(0x2026));
        shortName = metrics.elidedText(name, Qt::ElideRight, std::max(room, least));
    }
    slice->setLabel(shortName + count);
    setToolTip(full);
}
