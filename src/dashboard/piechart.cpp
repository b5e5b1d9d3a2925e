#include "piechart.h"

#include "accessiblesummary.h"
#include "focusframe.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPolygonF>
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

QString seats(int count)
{
    return count == 1 ? PieChart::tr("1 seat") : PieChart::tr("%1 seats").arg(count);
}

// How many clients the description names; the rest are counted.
const int describedClients = 5;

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

    // Focus starts here: the keys step through the slices.
    setFocusPolicy(Qt::StrongFocus);

    // A chart is a picture to screen readers: they get the pie in words, and
    // each slice as an item of its own.
    ChartAccessible::install();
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
        // Entries are in the pie's order: the clients that hold most first.
        QStringList named;
        long clients = 0;
        for (const auto &entry : entries) {
            if (entry.first <= 0)
                continue;
            if (++clients <= describedClients)
                named << tr("%1: %2").arg(QString::fromStdString(entry.second)).arg(entry.first);
        }
        description = seats(total)
            + (clients == 1 ? tr(" held by 1 client") : tr(" held by %1 clients").arg(clients))
            + QStringLiteral("; ") + named.join(QStringLiteral(", "));
        if (clients > describedClients)
            description += tr("; %1 more").arg(clients - describedClients);
    }
    updateSummary(followed);
    ChartAccessible::itemsChanged(this);

    // The mouse has not moved, so the scene sends no new hover: show the label
    // of the slice that took the place of the one under it, and of the one
    // the keys are on.
    bool hoveredFound = false;
    for (QPieSlice *slice : series->slices()) {
        const QString key = labelKey(slice->label());
        hoveredFound = hoveredFound || (!hoveredLabel.isEmpty() && key == hoveredLabel);
        if (labelKept(slice))
            showLabel(slice, true);
    }
    if (!hoveredFound)
        hoveredLabel.clear();
}

QList<QPieSlice *> PieChart::slices() const
{
    const auto all = pieChart->series();
    return all.isEmpty() ? QList<QPieSlice *>() : static_cast<QPieSeries *>(all.first())->slices();
}

// Pulled out and labelled: under the mouse, or where the keys are while the pie has them.
bool PieChart::labelKept(const QPieSlice *slice) const
{
    const QString key = labelKey(fullLabel(slice));
    return (!hoveredLabel.isEmpty() && key == hoveredLabel)
        || (hasFocus() && !currentLabel.isEmpty() && key == currentLabel);
}

int PieChart::accessibleCurrentItem() const
{
    if (currentLabel.isEmpty())
        return -1;
    const QList<QPieSlice *> all = slices();
    for (int i = 0; i < all.size(); ++i) {
        if (labelKey(fullLabel(all[i])) == currentLabel)
            return i;
    }
    return -1;
}

int PieChart::accessibleItemCount() const
{
    return slices().size();
}

// "10.0.0.5: 3 seats", from the label the slice shows on hover.
QString PieChart::accessibleItemName(int index) const
{
    const QList<QPieSlice *> all = slices();
    if (index < 0 || index >= all.size())
        return QString();
    const QString full = fullLabel(all[index]);
    return labelKey(full) == QLatin1String("Others")
        ? tr("%1: %2").arg(full.left(full.lastIndexOf(QStringLiteral(" {"))),
                           seats(qRound(all[index]->value())))
        : tr("%1: %2").arg(labelKey(full), seats(qRound(all[index]->value())));
}

QString PieChart::accessibleItemDescription(int index) const
{
    return tr("%1 of %2").arg(index + 1).arg(accessibleItemCount());
}

// The box around the slice's sector, from the centre out to its rim.
QRect PieChart::accessibleItemRect(int index) const
{
    const QList<QPieSlice *> all = slices();
    const QRectF area = pieChart->plotArea();
    if (index < 0 || index >= all.size() || area.isEmpty() || all[index]->angleSpan() <= 0)
        return QRect();
    const QPieSlice *slice = all[index];
    const double radius = slice->series()->pieSize() * std::min(area.width(), area.height()) / 2.0;
    QPolygonF sector;
    sector << area.center();
    for (int step = 0; step <= 8; ++step) {
        // Qt Charts measures angles clockwise from twelve o'clock.
        const double angle
            = qDegreesToRadians(slice->startAngle() + slice->angleSpan() * step / 8.0);
        sector << area.center() + QPointF(radius * std::sin(angle), -radius * std::cos(angle));
    }
    const QPolygonF inScene = pieChart->mapToScene(sector);
    const QRect inViewport = mapFromScene(inScene).boundingRect();
    return inViewport.translated(viewport()->pos());
}

// Where the context menu opens when asked for by the keys: beside the slice
// the keys are on, else over the pie's middle. In viewport coordinates, as
// Qt gives a click's.
QPoint PieChart::menuPoint() const
{
    const int current = accessibleCurrentItem();
    if (current >= 0) {
        const QRect slice = accessibleItemRect(current);
        if (!slice.isEmpty())
            return slice.center() - viewport()->pos();
    }
    return mapFromScene(pieChart->mapToScene(pieChart->plotArea().center()));
}

void PieChart::moveCurrent(int index)
{
    const QList<QPieSlice *> all = slices();
    if (index < 0 || index >= all.size())
        return;
    const QString previous = currentLabel;
    currentLabel = labelKey(fullLabel(all[index]));
    for (QPieSlice *slice : all) {
        const QString key = labelKey(fullLabel(slice));
        if (key == previous && key != currentLabel && !labelKept(slice))
            showLabel(slice, false);
    }
    showLabel(all[index], true);
    ChartAccessible::itemFocused(this, index);
}

// Left and Right step through the slices as they go round, Home and End to
// the largest and the smallest; with none chosen yet, Right starts at the
// largest and Left at the smallest. Shift+F10 asks for the context menu, as
// the Menu key does.
void PieChart::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        if (contextMenuPolicy() == Qt::CustomContextMenu)
            emit customContextMenuRequested(menuPoint());
        return;
    }
    const int count = accessibleItemCount();
    const bool steps
        = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End;
    if (!steps || count == 0) {
        QChartView::keyPressEvent(event);
        return;
    }
    const int current = accessibleCurrentItem();
    int next = 0;
    switch (key) {
    case Qt::Key_Left:
        next = current < 0 ? count - 1 : std::max(current - 1, 0);
        break;
    case Qt::Key_Right:
        next = current < 0 ? 0 : std::min(current + 1, count - 1);
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = count - 1;
        break;
    }
    moveCurrent(next);
}

bool PieChart::event(QEvent *event)
{
    // The Menu key's request comes at the pie's corner, or where the mouse
    // happens to be; the menu belongs beside what the keys are on.
    if (event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard
        && contextMenuPolicy() == Qt::CustomContextMenu) {
        emit customContextMenuRequested(menuPoint());
        event->accept();
        return true;
    }
    return QChartView::event(event);
}

void PieChart::focusInEvent(QFocusEvent *event)
{
    QChartView::focusInEvent(event);
    const int current = accessibleCurrentItem();
    if (current >= 0)
        showLabel(slices().at(current), true);
    viewport()->update();
}

void PieChart::focusOutEvent(QFocusEvent *event)
{
    QChartView::focusOutEvent(event);
    for (QPieSlice *slice : slices()) {
        if (!labelKept(slice) && slice->isExploded())
            showLabel(slice, false);
    }
    viewport()->update();
}

void PieChart::paintEvent(QPaintEvent *event)
{
    QChartView::paintEvent(event);
    if (hasFocus())
        paintFocusFrame(viewport());
}

void PieChart::showNoData()
{
    setUsers(UserCounts());
    noUsers->hide();
    setToolTip(QString());
    description.clear();
    updateSummary(false);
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
    // A pie squeezed by the range bar's custom box keeps most of its room:
    // kept for labels, the rest was a dot.
    series->setPieSize(std::clamp(size, 0.6, 0.7));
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
        if (hoveredLabel == labelKey(fullLabel(slice)))
            hoveredLabel.clear();
        if (!labelKept(slice))
            showLabel(slice, false);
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
