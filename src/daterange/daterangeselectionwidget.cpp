#include "daterangeselectionwidget.h"

#include "framedtoolbutton.h"
#include "momenttext.h"

#include <QAction>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaType>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

struct Preset
{
    const char *text;
    qulonglong seconds;
};

// A month is 30 days and a year 365, whatever the calendar says.
const Preset presets[] = {
    {"Past day", 86400},     {"Past week", 604800},     {"Past 2 weeks", 1209600},
    {"Past month", 2592000}, {"Past 2 month", 5184000}, {"Past year", 31536000},
};

} // namespace

DateRangeSelectionWidget::DateRangeSelectionWidget(const QDateTime &from, const QDateTime &to,
                                                   QWidget *parent)
    : QWidget(parent)
{
    // Lets queued connections and signal spies carry the preset offset.
    qRegisterMetaType<size_t>("size_t");

    fromEdit = new QDateTimeEdit(from);
    fromEdit->setObjectName(QStringLiteral("fromEdit"));
    fromEdit->setCalendarPopup(true);
    toEdit = new QDateTimeEdit(to);
    toEdit->setObjectName(QStringLiteral("toEdit"));
    toEdit->setCalendarPopup(true);
    // The calendar's heading writes month and year in the highlighted-text
    // colour (white) on the highlight; a white background set on the bar
    // reaches the popup too and leaves the heading blank. The sheet sits on
    // the editor, so that the calendar is made only when first opened: a
    // hidden one followed every date set here and screen readers announced
    // its cells as if they had the focus.
    for (QDateTimeEdit *edit : {fromEdit, toEdit}) {
        // The locale's short form ("12/9/26 2:05 PM") read differently from the
        // moments on the button, the axis and the callout, and was wider.
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setStyleSheet(
            QStringLiteral("QCalendarWidget QToolButton#qt_calendar_monthbutton,"
                           " QCalendarWidget QToolButton#qt_calendar_yearbutton,"
                           " QCalendarWidget QSpinBox#qt_calendar_yearedit { color: black; }"));
    }

    auto *mainLayout = new QVBoxLayout(this);

    presetButton = new FramedToolButton;
    presetButton->setObjectName(QStringLiteral("presetButton"));
    // Owned by the widget, so it goes away with it rather than with the button's whims.
    auto *presetMenu = new QMenu(this);
    presetMenu->setObjectName(QStringLiteral("presetMenu"));
    QAction *pastWeek = nullptr;
    for (const Preset &preset : presets) {
        QAction *action = presetMenu->addAction(QString::fromLatin1(preset.text));
        action->setData(preset.seconds);
        connect(action, SIGNAL(triggered()), this, SLOT(preconfigDateRangeSelected()));
        if (preset.seconds == 604800)
            pastWeek = action;
    }
    QAction *custom = presetMenu->addAction(QStringLiteral("Custom"));
    presetButton->setMenu(presetMenu);
    presetButton->setPopupMode(QToolButton::InstantPopup);
    connect(custom, SIGNAL(triggered()), this, SLOT(customDateRangeRequested()));
    // Nothing is connected yet, so this only fills the editors and the button text.
    pastWeek->activate(QAction::Trigger);

    zoomOutButton = new FramedToolButton;
    zoomOutButton->setObjectName(QStringLiteral("zoomOutButton"));
    // An icon alone says nothing to a newcomer or a screen reader. The
    // description would be the tooltip, read after the name that it repeats.
    zoomOutButton->setToolTip(tr("Zoom out (twice the span)"));
    zoomOutButton->setAccessibleName(tr("Zoom out"));
    zoomOutButton->setAccessibleDescription(tr("Twice the time span, about the same middle"));

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addItem(new QSpacerItem(287, 5, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonRow->addWidget(presetButton);
    buttonRow->addWidget(zoomOutButton);
    mainLayout->addLayout(buttonRow);

    customRangeBox = new QGroupBox(QStringLiteral("Date Range"));
    customRangeBox->setObjectName(QStringLiteral("customRangeBox"));
    mainLayout->addWidget(customRangeBox);

    applyButton = new QPushButton(QStringLiteral("Apply"));
    applyButton->setObjectName(QStringLiteral("applyButton"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    // Each editor is named by its label; screen readers named both after the
    // box ("Date Range").
    auto *fromLabel = new QLabel(QStringLiteral("From"));
    fromLabel->setBuddy(fromEdit);
    fromEdit->setAccessibleName(fromLabel->text());
    auto *toLabel = new QLabel(QStringLiteral("To"));
    toLabel->setBuddy(toEdit);
    toEdit->setAccessibleName(toLabel->text());

    auto *grid = new QGridLayout(customRangeBox);
    grid->addWidget(fromLabel, 0, 0);
    grid->addWidget(fromEdit, 0, 1);
    grid->addWidget(toLabel, 1, 0);
    grid->addWidget(toEdit, 1, 1);
    grid->addWidget(applyButton, 2, 0);
    grid->addWidget(cancelButton, 2, 3, 1, 2);
    for (int row = 0; row < 3; ++row)
        grid->addItem(new QSpacerItem(287, 25, QSizePolicy::Expanding, QSizePolicy::Minimum), row,
                      2);

    connect(applyButton, SIGNAL(clicked()), this, SLOT(applyButtonClicked()));
    connect(cancelButton, SIGNAL(clicked()), this, SLOT(cancelButtonClicked()));
    connect(zoomOutButton, SIGNAL(clicked()), this, SLOT(zoomOutButtonClicked()));

    customRangeBox->hide();

    zoomOutButton->setAutoRaise(true);
    zoomOutButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Both pictures as plain pixmaps of their own sizes: given by file name, Qt 6
    // took the 1x picture for a screen at 150 % and drew it enlarged, blurred.
    QIcon zoomIcon;
    for (const char *file : {":/img/zoomer.png", ":/img/zoomer@2x.png"}) {
        QImage picture(QString::fromLatin1(file));
        picture.setDevicePixelRatio(1);
        zoomIcon.addPixmap(QPixmap::fromImage(picture));
    }
    zoomOutButton->setIcon(zoomIcon);
    zoomOutButton->setIconSize(QSize(20, 20));

    presetButton->setAutoRaise(true);

    // For screen readers; the description is the window chosen, as the button shows it.
    setAccessibleName(tr("Time range"));
}

void DateRangeSelectionWidget::setDateRange(const QDateTime &a, const QDateTime &b)
{
    // A range given backwards covers the same moments, and is shown in order.
    const QDateTime &from = std::min(a, b);
    const QDateTime &to = std::max(a, b);
    showChoice(MomentText::minutes(from) + QLatin1String(" to ") + MomentText::minutes(to));
    fromEdit->setDateTime(from);
    toEdit->setDateTime(to);
}

// The button names what was chosen; screen readers hear what the button is
// for before it ("Time range: Past week").
void DateRangeSelectionWidget::showChoice(const QString &text)
{
    presetButton->setText(text);
    presetButton->setAccessibleName(tr("Time range: %1").arg(text));
    setAccessibleDescription(text);
}

// Hidden with the keys inside, the box would hand them on to whatever comes
// next; they go back to the button that opened it.
void DateRangeSelectionWidget::closeCustomRange()
{
    if (customRangeBox->isAncestorOf(window()->focusWidget()))
        presetButton->setFocus(Qt::OtherFocusReason);
    customRangeBox->hide();
}

// In the custom range, Enter applies (or cancels, on Cancel) and Escape
// cancels, wherever the keys are in it.
void DateRangeSelectionWidget::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // The keypad's Enter comes with the keypad's modifier.
    if (!customRangeBox->isHidden() && (event->modifiers() & ~Qt::KeypadModifier) == 0
        && (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (key == Qt::Key_Escape || cancelButton->hasFocus())
            cancelButtonClicked();
        else
            applyButtonClicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DateRangeSelectionWidget::applyButtonClicked()
{
    closeCustomRange();
    setDateRange(fromEdit->dateTime(), toEdit->dateTime());
    emit dateRangeChanged(fromEdit->dateTime(), toEdit->dateTime());
}

void DateRangeSelectionWidget::cancelButtonClicked()
{
    // What was typed stays in the editors: it is what the box shows when reopened.
    closeCustomRange();
}

void DateRangeSelectionWidget::preconfigDateRangeSelected()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;

    bool ok = false;
    qulonglong offset = action->data().toULongLong(&ok);
    if (!ok)
        offset = 0;

    const QDateTime now = QDateTime::currentDateTime();
    setDateRange(now.addSecs(-static_cast<qint64>(offset)), now);
    showChoice(action->text());
    emit latestDataRequested(static_cast<size_t>(offset));
}

void DateRangeSelectionWidget::customDateRangeRequested()
{
    if (!customRangeBox->isHidden()) {
        closeCustomRange();
        return;
    }
    customRangeBox->show();
    // Chosen from the menu, the range is typed next.
    fromEdit->setFocus(Qt::OtherFocusReason);
}

void DateRangeSelectionWidget::zoomOutButtonClicked()
{
    // Signed 64-bit seconds, so that moments before 1970 or after 2106 and a range
    // typed backwards still widen around their middle.
    qint64 f = fromEdit->dateTime().toSecsSinceEpoch();
    qint64 t = toEdit->dateTime().toSecsSinceEpoch();
    if (f > t)
        std::swap(f, t);

    // Half the span on each side; an odd span puts the extra second before the start
    // (1000..1003 widens to 998..1004), the same way for moments before 1970.
    const qint64 span = t - f;
    qint64 start = f - (span - span / 2);
    qint64 end = t + span / 2;

    // The editors cannot hold more than their own range; emit what they can show.
    start = std::max(start, fromEdit->minimumDateTime().toSecsSinceEpoch());
    end = std::min(end, toEdit->maximumDateTime().toSecsSinceEpoch());

    const QDateTime newFrom = QDateTime::fromSecsSinceEpoch(start);
    const QDateTime newTo = QDateTime::fromSecsSinceEpoch(end);
    setDateRange(newFrom, newTo);
    emit dateRangeChanged(newFrom, newTo);
}
