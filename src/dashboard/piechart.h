#ifndef QUILLRUN_PIECHART_H
#define QUILLRUN_PIECHART_H

#include "usagemodel.h"

#include "chartaccessible.h"
#include "qtchartscompat.h"

#include <QtCharts/QChartView>

class AccessibleSummary;
class QLabel;

// Users per client at one moment, one slice per client, largest first and
// equal counts in name order; beyond a dozen clients the smallest share one
// slice. A slice shows its label while the mouse rests on it, or while the
// keys (Left, Right, Home, End) are on it; the owner sets the title.
class PieChart : public QtCharts::QChartView, public AccessibleItems
{
    Q_OBJECT

public:
    // More clients than this and the pie keeps maxSlices - 1 slices of their
    // own, the rest sharing the last: hundreds of slivers cannot be hovered.
    static constexpr int maxSlices = 12;

    PieChart();
    ~PieChart() override;

    // followed: the log moved on, rather than the user choosing; screen
    // readers then hear of it every few seconds at most.
    void setUsers(const UserCounts &users, bool followed = false);
    // No slices and no word of users: there is no log to tell of any. The
    // owner's title says so.
    void showNoData();
    // The chart's title, which is also the name screen readers give the pie.
    void setTitle(const QString &title);

    int accessibleItemCount() const override;
    QString accessibleItemName(int index) const override;
    QString accessibleItemDescription(int index) const override;
    QRect accessibleItemRect(int index) const override;
    int accessibleCurrentItem() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void sliceHovered(bool state);

private:
    void fitPieToLabels();
    void showLabel(QtCharts::QPieSlice *slice, bool shown);
    void placeNoUsersLabel();
    void updateSummary(bool throttled);
    QList<QtCharts::QPieSlice *> slices() const;
    bool labelKept(const QtCharts::QPieSlice *slice) const;
    void moveCurrent(int index);
    QPoint menuPoint() const;

    QtCharts::QChart *pieChart;
    // Said where the pie stands when nobody holds a logon; a widget, so that
    // screen readers read it.
    QLabel *noUsers = nullptr;
    // The label of the slice under the mouse, so that a rebuild of the same
    // slices shows it again.
    QString hoveredLabel;
    // The client of the slice the keys are on, so that it stays current
    // through a rebuild that moves it.
    QString currentLabel;
    // What the pie shows, in words: seats, clients and the first five of them.
    QString description;
    AccessibleSummary *summary = nullptr;
};

#endif // QUILLRUN_PIECHART_H
