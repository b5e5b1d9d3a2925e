#include "daterangeselectionwidget.h"
#include "piechart.h"
#include "timeseriesplot.h"

#include <QAbstractAxis>
#include <QApplication>
#include <QLegend>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using namespace QtCharts;

namespace {

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance as WCAG 2 defines it, from sRGB.
double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// What a colour with alpha looks like over an opaque ground.
QColor over(const QColor &top, const QColor &ground)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + ground.redF() * (1 - a),
                            top.greenF() * a + ground.greenF() * (1 - a),
                            top.blueF() * a + ground.blueF() * (1 - a));
}

double contrast(const QColor &fg, const QColor &bg)
{
    const QColor ground = over(bg, Qt::white);
    const double a = luminance(over(fg, ground));
    const double b = luminance(ground);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The colours a brush paints with: a chart's ground is a gradient (white to
// white in the light theme), whose stops are what counts.
QList<QColor> coloursOf(const QBrush &brush)
{
    QList<QColor> out;
    if (const QGradient *gradient = brush.gradient()) {
        for (const QGradientStop &stop : gradient->stops())
            out << stop.second;
    } else {
        out << brush.color();
    }
    return out;
}

const double textMinimum = 4.5;
const double graphicsMinimum = 3.0;

} // namespace

// Every colour the two charts draw with, read back from the charts as built,
// against what it is drawn on.
class TestContrast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ratioFollowsTheDefinition();
    void coloursMeetTheirMinimum_data();
    void coloursMeetTheirMinimum();
    void focusFrameStandsOutOnWhite_data();
    void focusFrameStandsOutOnWhite();

private:
    std::unique_ptr<PieChart> pie;
    std::unique_ptr<TimeSeriesPlot> plot;
};

void TestContrast::initTestCase()
{
    // More clients than slices, so that every slice colour and the shared
    // "Others" slice are in use.
    UserCounts users;
    for (int i = 0; i < PieChart::maxSlices + 3; ++i)
        users["client" + std::to_string(i)] = 30 - i;
    pie = std::make_unique<PieChart>();
    pie->chart()->setTitle(QStringLiteral("Active Users"));
    pie->setUsers(users);

    plot = std::make_unique<TimeSeriesPlot>();
    // The data ends at 2,500 s: the rest of the line is held, drawn apart.
    StepSpan span;
    span.fromSecs = 900.0;
    span.toSecs = 3100.0;
    span.hasHeldFrom = true;
    span.heldFromSecs = 2500.0;
    plot->loadStepSeries("total", {1000.0, 2000.0, 3000.0}, {1.0, 4.0, 2.0}, span);
    plot->fitValueAxisToCounts(false);
}

// A wrong formula would let every colour through; pin it to known pairs.
void TestContrast::ratioFollowsTheDefinition()
{
    QCOMPARE(std::round(contrast(Qt::black, Qt::white) * 100) / 100, 21.0);
    QCOMPARE(contrast(Qt::white, Qt::white), 1.0);
    // The well-known edge: #767676 is the lightest grey that passes for text on white.
    QVERIFY(contrast(QColor(0x76, 0x76, 0x76), Qt::white) >= textMinimum);
    QVERIFY(contrast(QColor(0x77, 0x77, 0x77), Qt::white) < textMinimum);
    // The line's colour before: the theme's first blue.
    QVERIFY(contrast(QColor(0x20, 0x9f, 0xdf), Qt::white) < graphicsMinimum);
}

void TestContrast::coloursMeetTheirMinimum_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QBrush>("ground");
    QTest::addColumn<double>("minimum");

    const QBrush pieGround = pie->chart()->backgroundBrush();
    const auto *series = qobject_cast<QPieSeries *>(pie->chart()->series().value(0));
    QVERIFY(series);
    QCOMPARE(series->count(), PieChart::maxSlices);
    for (QPieSlice *slice : series->slices()) {
        const QByteArray name = slice->label().toUtf8();
        QTest::newRow(("slice " + name).constData())
            << slice->brush().color() << pieGround << graphicsMinimum;
        QTest::newRow(("label of " + name).constData())
            << slice->labelBrush().color() << pieGround << textMinimum;
    }
    QTest::newRow("pie title") << pie->chart()->titleBrush().color() << pieGround << textMinimum;

    QChart *chart = plot->chart();
    const QBrush plotGround = chart->backgroundBrush();
    // The points go to the chart from a posted event.
    QCoreApplication::sendPostedEvents(plot.get());
    int lines = 0;
    for (QAbstractSeries *series : chart->series()) {
        const auto *line = qobject_cast<QLineSeries *>(series);
        if (!line || line->count() == 0)
            continue;
        ++lines;
        QTest::newRow(qPrintable(QStringLiteral("line %1").arg(lines)))
            << line->pen().color() << plotGround << graphicsMinimum;
    }
    // The known part and the held part.
    QCOMPARE(lines, 2);
    for (QAbstractAxis *axis : chart->axes()) {
        const QByteArray which = axis->orientation() == Qt::Horizontal ? "time" : "value";
        QTest::newRow((which + " labels").constData())
            << axis->labelsBrush().color() << plotGround << textMinimum;
    }
    // The legend's box is see-through over the chart's ground.
    for (const QColor &ground : coloursOf(plotGround)) {
        const QBrush legendGround(over(chart->legend()->brush().color(), ground));
        QTest::newRow(qPrintable("legend text over " + ground.name()))
            << chart->legend()->labelColor() << legendGround << textMinimum;
    }
}

void TestContrast::coloursMeetTheirMinimum()
{
    QFETCH(QColor, colour);
    QFETCH(QBrush, ground);
    QFETCH(double, minimum);
    const QList<QColor> grounds = coloursOf(ground);
    QVERIFY(!grounds.isEmpty());
    for (const QColor &under : grounds) {
        const double ratio = contrast(colour, under);
        if (ratio < minimum)
            QFAIL(qPrintable(QStringLiteral("%1 on %2: %3:1, below %4:1")
                                 .arg(colour.name(QColor::HexArgb), under.name(QColor::HexArgb))
                                 .arg(ratio, 0, 'f', 2)
                                 .arg(minimum)));
    }
}

void TestContrast::focusFrameStandsOutOnWhite_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("pie") << "pie";
    QTest::newRow("line chart") << "plot";
    QTest::newRow("range button") << "presetButton";
    QTest::newRow("zoom-out button") << "zoomOutButton";
}

// Read from a grab of each focused widget on the window's white, at the
// middle of its top and left edges, and against the same pixels unfocused.
void TestContrast::focusFrameStandsOutOnWhite()
{
    QFETCH(QString, which);

    QWidget window;
    window.setAutoFillBackground(true);
    QPalette white;
    white.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white));
    window.setPalette(white);
    auto *layout = new QVBoxLayout(&window);
    auto *ownPie = new PieChart;
    ownPie->setUsers(UserCounts {{"10.0.0.1", 2}, {"10.0.0.2", 1}});
    auto *bar = new DateRangeSelectionWidget(QDateTime(), QDateTime());
    bar->setStyleSheet("background-color: 'white';");
    auto *ownPlot = new TimeSeriesPlot;
    layout->addWidget(ownPie);
    layout->addWidget(bar);
    layout->addWidget(ownPlot);
    // Somewhere for the keys to be first: the pie takes them when the window opens.
    auto *elsewhere = new QToolButton;
    elsewhere->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(elsewhere);
    window.resize(600, 700);
    window.show();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    window.activateWindow();
#else
    QApplication::setActiveWindow(&window);
#endif
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QWidget *target = which == "pie" ? static_cast<QWidget *>(ownPie)
        : which == "plot"            ? static_cast<QWidget *>(ownPlot)
                                     : bar->findChild<QToolButton *>(which);
    QVERIFY(target);
    elsewhere->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(elsewhere->hasFocus());
    const auto edges = [&] {
        const QImage image = target->grab().toImage();
        return QList<QColor> {image.pixelColor(image.width() / 2, 1),
                              image.pixelColor(1, image.height() / 2)};
    };
    const QList<QColor> unfocused = edges();
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    const QList<QColor> focused = edges();
    for (int i = 0; i < focused.size(); ++i) {
        const double ratio = contrast(focused[i], Qt::white);
        QVERIFY2(ratio >= graphicsMinimum,
                 qPrintable(QStringLiteral("%1: %2:1").arg(focused[i].name()).arg(ratio)));
        QVERIFY2(contrast(unfocused[i], Qt::white) < graphicsMinimum,
                 qPrintable(unfocused[i].name(QColor::HexArgb)));
    }
}

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
