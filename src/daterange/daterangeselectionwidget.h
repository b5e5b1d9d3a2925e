#ifndef QUILLRUN_DATERANGESELECTIONWIDGET_H
#define QUILLRUN_DATERANGESELECTIONWIDGET_H

#include <QDateTime>
#include <QWidget>

#include <cstddef>

class QDateTimeEdit;
class QGroupBox;
class QPushButton;
class QToolButton;

// The bar that chooses what span the plot shows: preset windows ending now, a
// custom From/To range and a zoom-out button. It holds no range of its own; the
// two editors are the only record of the range last chosen.
class DateRangeSelectionWidget : public QWidget
{
    Q_OBJECT

public:
    DateRangeSelectionWidget(const QDateTime &from, const QDateTime &to, QWidget *parent = nullptr);

    // Shows a range chosen elsewhere (e.g. dragged on the plot) without
    // emitting; the earlier of the two moments first.
    void setDateRange(const QDateTime &from, const QDateTime &to);

signals:
    void dateRangeChanged(QDateTime t0, QDateTime t1);
    void latestDataRequested(size_t secondsOffset);

private slots:
    void applyButtonClicked();
    void cancelButtonClicked();
    void preconfigDateRangeSelected();
    void customDateRangeRequested();
    void zoomOutButtonClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showChoice(const QString &text);
    void closeCustomRange();

    QDateTimeEdit *fromEdit;
    QDateTimeEdit *toEdit;
    QPushButton *applyButton;
    QPushButton *cancelButton;
    QToolButton *zoomOutButton;
    QToolButton *presetButton;
    QGroupBox *customRangeBox;
};

#endif // QUILLRUN_DATERANGESELECTIONWIDGET_H
