#ifndef QUILLRUN_QTCHARTSCOMPAT_H
#define QUILLRUN_QTCHARTSCOMPAT_H

// Qt 5 keeps the chart classes in namespace QtCharts; Qt 6 moved them to Qt's own namespace.
// On Qt 6 the old name is kept as a set of using-declarations, so that one spelling,
// QtCharts::QChart or `using namespace QtCharts`, serves both. Including this header also
// forward-declares the chart classes the views name in their headers.

#include <QtCharts/qchartglobal.h>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#define QUILLRUN_CHARTS_BEGIN_NAMESPACE QT_BEGIN_NAMESPACE
#define QUILLRUN_CHARTS_END_NAMESPACE QT_END_NAMESPACE
#else
#define QUILLRUN_CHARTS_BEGIN_NAMESPACE namespace QtCharts {
#define QUILLRUN_CHARTS_END_NAMESPACE }
#endif

QUILLRUN_CHARTS_BEGIN_NAMESPACE
class QAbstractAxis;
class QAbstractSeries;
class QCategoryAxis;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLegend;
class QLineSeries;
class QPieSeries;
class QPieSlice;
class QValueAxis;
class QXYSeries;
QUILLRUN_CHARTS_END_NAMESPACE

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
namespace QtCharts {
using QT_PREPEND_NAMESPACE(QAbstractAxis);
using QT_PREPEND_NAMESPACE(QAbstractSeries);
using QT_PREPEND_NAMESPACE(QCategoryAxis);
using QT_PREPEND_NAMESPACE(QChart);
using QT_PREPEND_NAMESPACE(QChartView);
using QT_PREPEND_NAMESPACE(QDateTimeAxis);
using QT_PREPEND_NAMESPACE(QLegend);
using QT_PREPEND_NAMESPACE(QLineSeries);
using QT_PREPEND_NAMESPACE(QPieSeries);
using QT_PREPEND_NAMESPACE(QPieSlice);
using QT_PREPEND_NAMESPACE(QValueAxis);
using QT_PREPEND_NAMESPACE(QXYSeries);
} // namespace QtCharts
#endif

// The points of a line series as a vector. Qt 5.15 deprecates points() in favour of
// pointsVector(), Qt 6 the other way round; both return the same points. A template, so that
// callers include the series' own header and this one need not.
template<typename Series> auto seriesPoints(const Series &series)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return series.points();
#else
    return series.pointsVector();
#endif
}

#undef QUILLRUN_CHARTS_BEGIN_NAMESPACE
#undef QUILLRUN_CHARTS_END_NAMESPACE

#endif // QUILLRUN_QTCHARTSCOMPAT_H
