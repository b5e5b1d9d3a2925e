/*
 * Tests DateRangeSelectionWidget, a bar made of a preset menu button, a zoom-out button and a
 * custom-range box that holds two date-time editors with Apply and Cancel. Each test builds a Bar
 * fixture that owns a fresh widget, looks its children up by object name and spies on two signals.
 * latestDataRequested carries a span in seconds when a preset is chosen. dateRangeChanged carries
 * start and end when a range is applied or zoomed. Presets and Custom are reached by triggering
 * menu actions or, in the keyboard tests, by key presses sent to the open menu from a zero-delay
 * timer. Checks read the editors, the button text, the box's visibility, the spies, pixels grabbed
 * from widgets and accessible names.
 */
#include "daterangeselectionwidget.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include <memory>

namespace {

// One week in seconds, the span the bar starts with.
const qint64 week = 604800;

// Test fixture: one widget, its child controls found by object name, and spies on both of its
// signals.
struct Bar
{
    // Owns the widget; the child pointers below belong to it and stay valid only while it lives.
    std::unique_ptr<DateRangeSelectionWidget> widget;
    QDateTimeEdit *fromEdit = nullptr;
    QDateTimeEdit *toEdit = nullptr;
    QToolButton *presetButton = nullptr;
    QToolButton *zoomOutButton = nullptr;
    QGroupBox *customRangeBox = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    // Declared after widget, so the spies are destroyed first, before the widget they watch.
    std::unique_ptr<QSignalSpy> rangeSpy;
    std::unique_ptr<QSignalSpy> latestSpy;

    // Built with two invalid date-times and no parent; the construction test shows it then starts
    // on the past week.
    Bar()
        : widget(new DateRangeSelectionWidget(QDateTime(), QDateTime(), nullptr))
    {
        fromEdit = widget->findChild<QDateTimeEdit *>("fromEdit");
        toEdit = widget->findChild<QDateTimeEdit *>("toEdit");
        presetButton = widget->findChild<QToolButton *>("presetButton");
        zoomOutButton = widget->findChild<QToolButton *>("zoomOutButton");
        customRangeBox = widget->findChild<QGroupBox *>("customRangeBox");
        applyButton = widget->findChild<QPushButton *>("applyButton");
        cancelButton = widget->findChild<QPushButton *>("cancelButton");
        // The spies connect after construction, so nothing emitted inside the constructor is
        // counted.
        rangeSpy.reset(new QSignalSpy(widget.get(), &DateRangeSelectionWidget::dateRangeChanged));
        latestSpy.reset(
            new QSignalSpy(widget.get(), &DateRangeSelectionWidget::latestDataRequested));
    }

    // Any lookup can yield null, so each test checks this before using the pointers; action() also
    // needs the menu.
    bool complete() const
    {
        return fromEdit && toEdit && presetButton && zoomOutButton && customRangeBox && applyButton
            && cancelButton && presetButton->menu();
    }

    // Returns the first menu action with exactly this text, or null; complete() must hold first.
    QAction *action(const QString &text) const
    {
        for (QAction *a : presetButton->menu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // A fixed size, so layout-dependent checks see the same geometry on every run.
    void show()
    {
        widget->resize(600, 200);
        widget->show();
    }

    // Only the editors change; the tests that read the spies afterwards count no signal from this.
    void setEditors(const QDateTime &from, const QDateTime &to)
    {
        fromEdit->setDateTime(from);
        toEdit->setDateTime(to);
    }
};

// A local-time moment at whole seconds; omitted hour, minute and second default to midnight.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

} // namespace

// Each slot builds its own Bar, so no state carries over between tests.
class TestDateRangeSelectionWidget : public QObject
{
    Q_OBJECT

private slots:
    void constructionShowsPastWeekWithBoxHidden();
    void zoomOutIconLoadsFromResources();
    void presetSetsEditorsButtonAndEmitsOffset_data();
    void presetSetsEditorsButtonAndEmitsOffset();
    void customTogglesBoxAndEmitsNothing();
    void applyEmitsEditorValuesAndShowsDates_data();
    void applyEmitsEditorValuesAndShowsDates();
    void cancelHidesBoxAndKeepsTypedValues();
    void zoomOutDoublesSpanAroundMiddle_data();
    void zoomOutDoublesSpanAroundMiddle();
    void zoomOutStopsAtEditorLimits();
    void setDateRangeEmitsNothing();
    void calendarHeadingReadableOnWhite();
    void screenReadersHearWhatEachControlIs();
    void presetChosenByKeysLeavesNoHiddenCalendarToAnnounce();
    void customRangeByKeys_data();
    void customRangeByKeys();
};

void TestDateRangeSelectionWidget::constructionShowsPastWeekWithBoxHidden()
{
    // before and after bracket the construction, so the default end can be checked against the
    // clock.
    const QDateTime before = QDateTime::currentDateTime();
    Bar bar;
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(bar.complete());
    bar.show();

    QCOMPARE(bar.presetButton->text(), QStringLiteral("Past week"));
    // before is floored to its whole second, so an end without milliseconds still counts as not
    // earlier.
    QVERIFY(bar.toEdit->dateTime() >= before.addMSecs(-before.time().msec()));
    QVERIFY(bar.toEdit->dateTime() <= after);
    // The default span is exactly one week.
    QCOMPARE(bar.fromEdit->dateTime().secsTo(bar.toEdit->dateTime()), week);
    QVERIFY(!bar.customRangeBox->isVisible());
    QVERIFY(bar.presetButton->isVisible());

    QStringList texts;
    for (QAction *a : bar.presetButton->menu()->actions())
        texts << a->text();
    // The presets in menu order, with Custom last.
    QCOMPARE(texts,
             QStringList({"Past day", "Past week", "Past 2 weeks", "Past month", "Past 2 month",
                          "Past year", "Custom"}));
    // The menu opens on a single press and is parented to the widget.
    QCOMPARE(bar.presetButton->popupMode(), QToolButton::InstantPopup);
    QCOMPARE(bar.presetButton->menu()->parent(), bar.widget.get());
}

void TestDateRangeSelectionWidget::zoomOutIconLoadsFromResources()
{
    Bar bar;
    QVERIFY(bar.complete());
    // A null icon means the resource failed to load.
    QVERIFY(!bar.zoomOutButton->icon().isNull());
    // Said on hover; what screen readers hear is tested apart.
    QCOMPARE(bar.zoomOutButton->toolTip(), QStringLiteral("Zoom out (twice the span)"));
    QCOMPARE(bar.zoomOutButton->iconSize(), QSize(20, 20));

    const QImage image = bar.zoomOutButton->icon().pixmap(20, 20).toImage();
    QCOMPARE(image.size(), QSize(20, 20));
    QVERIFY(image.hasAlphaChannel());
    // Transparent ground in the corner, dark ink on the ring.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 200;
    // More than 40 of the 400 pixels must be nearly opaque (alpha above 200), so the drawing is
    // really there.
    QVERIFY(opaque > 40);
}

void TestDateRangeSelectionWidget::presetSetsEditorsButtonAndEmitsOffset_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds");
    // Spans in seconds: a day is 86400, a month counts 30 days, two months 60 days and a year 365
    // days.
    QTest::newRow("day") << "Past day" << qint64(86400);
    QTest::newRow("week") << "Past week" << qint64(604800);
    QTest::newRow("2 weeks") << "Past 2 weeks" << qint64(1209600);
    QTest::newRow("month") << "Past month" << qint64(2592000);
    QTest::newRow("2 month") << "Past 2 month" << qint64(5184000);
    QTest::newRow("year") << "Past year" << qint64(31536000);
}

void TestDateRangeSelectionWidget::presetSetsEditorsButtonAndEmitsOffset()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);

    Bar bar;
    QVERIFY(bar.complete());
    // Start from a custom range, so the preset visibly replaces it.
    bar.widget->setDateRange(local(2021, 8, 1), local(2021, 8, 2));
    QAction *action = bar.action(text);
    QVERIFY(action);

    const QDateTime before = QDateTime::currentDateTime();
    action->trigger();
    const QDateTime after = QDateTime::currentDateTime();

    // A preset asks for the latest data with its span as size_t and emits no range.
    QCOMPARE(bar.latestSpy->count(), 1);
    QCOMPARE(bar.latestSpy->at(0).at(0).value<size_t>(), size_t(seconds));
    QCOMPARE(bar.rangeSpy->count(), 0);
    QCOMPARE(bar.presetButton->text(), text);
    // The editors show the same span, ending at the current time.
    QCOMPARE(bar.fromEdit->dateTime().secsTo(bar.toEdit->dateTime()), seconds);
    QVERIFY(bar.toEdit->dateTime() >= before.addMSecs(-before.time().msec()));
    QVERIFY(bar.toEdit->dateTime() <= after);
}

void TestDateRangeSelectionWidget::customTogglesBoxAndEmitsNothing()
{
    Bar bar;
    QVERIFY(bar.complete());
    bar.show();
    const QDateTime from = bar.fromEdit->dateTime();
    const QDateTime to = bar.toEdit->dateTime();
    QAction *custom = bar.action("Custom");
    QVERIFY(custom);
    // The Custom action holds no data value.
    QVERIFY(!custom->data().isValid());

    // Custom toggles the box: this trigger opens it and the later one closes it.
    custom->trigger();
    QVERIFY(bar.customRangeBox->isVisible());

    // A preset fills the open box and leaves it open.
    bar.action("Past day")->trigger();
    QVERIFY(bar.customRangeBox->isVisible());
    QCOMPARE(bar.latestSpy->count(), 1);
    QCOMPARE(bar.fromEdit->dateTime().secsTo(bar.toEdit->dateTime()), qint64(86400));
    // Cleared so that the later count of 0 refers only to the closing trigger.
    bar.latestSpy->clear();
    // The original values are put back; closing the box must leave them untouched.
    bar.setEditors(from, to);

    custom->trigger();
    QVERIFY(!bar.customRangeBox->isVisible());
    QCOMPARE(bar.latestSpy->count(), 0);
    QCOMPARE(bar.rangeSpy->count(), 0);
    // Closing Custom keeps the button on the last preset chosen.
    QCOMPARE(bar.presetButton->text(), QStringLiteral("Past day"));
    QCOMPARE(bar.fromEdit->dateTime(), from);
    QCOMPARE(bar.toEdit->dateTime(), to);
}

void TestDateRangeSelectionWidget::applyEmitsEditorValuesAndShowsDates_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("buttonText");
    // Both the button and the editors use the yyyy-MM-dd HH:mm form.
    QTest::newRow("one day") << local(2021, 8, 1) << local(2021, 8, 2)
                             << "2021-08-01 00:00 to 2021-08-02 00:00";
    QTest::newRow("two-digit fields") << local(2021, 11, 25, 9, 5) << local(2021, 12, 31, 23, 59)
                                      << "2021-11-25 09:05 to 2021-12-31 23:59";
    // Typed backwards: the bar showed "2021-08-02 … to 2021-08-01 …" while the
    // chart showed the range in order.
    QTest::newRow("reversed") << local(2021, 8, 2) << local(2021, 8, 1)
                              << "2021-08-01 00:00 to 2021-08-02 00:00";
}

void TestDateRangeSelectionWidget::applyEmitsEditorValuesAndShowsDates()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, buttonText);

    Bar bar;
    QVERIFY(bar.complete());
    bar.show();
    bar.action("Custom")->trigger();
    QVERIFY(bar.customRangeBox->isVisible());
    bar.setEditors(from, to);
    // The editors write moments as the button does, and show them whole.
    for (QDateTimeEdit *edit : {bar.fromEdit, bar.toEdit}) {
        // Each editor's text must appear in the expected button text, so the formats match, and
        // the editor must be at least as wide as it asks to be.
        QVERIFY(buttonText.contains(edit->text()));
        QVERIFY2(edit->width() >= edit->sizeHint().width(), qPrintable(edit->objectName()));
    }

    QTest::mouseClick(bar.applyButton, Qt::LeftButton);

    QVERIFY(!bar.customRangeBox->isVisible());
    QCOMPARE(bar.presetButton->text(), buttonText);
    // Apply puts the two moments in order; the editors and the signal both get the earlier one
    // first.
    QCOMPARE(bar.fromEdit->dateTime(), std::min(from, to));
    QCOMPARE(bar.toEdit->dateTime(), std::max(from, to));
    QCOMPARE(bar.rangeSpy->count(), 1);
    QCOMPARE(bar.rangeSpy->at(0).at(0).toDateTime(), std::min(from, to));
    QCOMPARE(bar.rangeSpy->at(0).at(1).toDateTime(), std::max(from, to));
    // Applying a custom range never asks for the latest data.
    QCOMPARE(bar.latestSpy->count(), 0);
}

void TestDateRangeSelectionWidget::cancelHidesBoxAndKeepsTypedValues()
{
    Bar bar;
    QVERIFY(bar.complete());
    bar.show();
    bar.action("Custom")->trigger();
    QVERIFY(bar.customRangeBox->isVisible());
    bar.setEditors(local(2020, 1, 2, 3, 4), local(2020, 5, 6, 7, 8));

    QTest::mouseClick(bar.cancelButton, Qt::LeftButton);

    QVERIFY(!bar.customRangeBox->isVisible());
    QCOMPARE(bar.rangeSpy->count(), 0);
    QCOMPARE(bar.latestSpy->count(), 0);
    // Cancel keeps the button text from before the box opened.
    QCOMPARE(bar.presetButton->text(), QStringLiteral("Past week"));

    bar.action("Custom")->trigger();
    QVERIFY(bar.customRangeBox->isVisible());
    // Reopening shows the typed values, not the last applied ones.
    QCOMPARE(bar.fromEdit->dateTime(), local(2020, 1, 2, 3, 4));
    QCOMPARE(bar.toEdit->dateTime(), local(2020, 5, 6, 7, 8));

    // The next zoom-out starts from what was typed.
    QTest::mouseClick(bar.cancelButton, Qt::LeftButton);
    QTest::mouseClick(bar.zoomOutButton, Qt::LeftButton);
    QCOMPARE(bar.rangeSpy->count(), 1);
    // The middle comes from integer division of the epoch seconds; the emitted range must be twice
    // the typed span, with the middle equally far from both ends.
    const QDateTime middle = QDateTime::fromSecsSinceEpoch(
        (local(2020, 1, 2, 3, 4).toSecsSinceEpoch() + local(2020, 5, 6, 7, 8).toSecsSinceEpoch())
        / 2);
    const QDateTime start = bar.rangeSpy->at(0).at(0).toDateTime();
    const QDateTime end = bar.rangeSpy->at(0).at(1).toDateTime();
    QCOMPARE(start.secsTo(end), 2 * local(2020, 1, 2, 3, 4).secsTo(local(2020, 5, 6, 7, 8)));
    QCOMPARE(start.secsTo(middle), middle.secsTo(end));
}

void TestDateRangeSelectionWidget::zoomOutDoublesSpanAroundMiddle_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<qint64>("newFrom");
    QTest::addColumn<qint64>("newTo");

    const qint64 aug1 = local(2021, 8, 1).toSecsSinceEpoch();
    const qint64 day = 86400;
    // The new range keeps the middle, the floor of (from + to) / 2, and puts the old span on each
    // side of it.
    QTest::newRow("one day becomes two")
        << aug1 << aug1 + day << aug1 - day / 2 << aug1 + day + day / 2;
    // 1000 to 1003: span 3, middle 1001, so 998 to 1004.
    QTest::newRow("odd span rounds down")
        << qint64(1000) << qint64(1003) << qint64(998) << qint64(1004);
    QTest::newRow("reversed range is ordered")
        << aug1 + day << aug1 << aug1 - day / 2 << aug1 + day + day / 2;
    // Reversed input is ordered first and gives the same result as the forward row.
    QTest::newRow("reversed odd span")
        << qint64(1003) << qint64(1000) << qint64(998) << qint64(1004);
    QTest::newRow("before 1970") << qint64(-2 * day) << qint64(-day) << qint64(-2 * day - day / 2)
                                 << qint64(-day / 2);
    // The middle of -1003 and -1000 is -1002, the floor of -1001.5 rather than -1001 from
    // truncation, so the result is -1005 to -999.
    QTest::newRow("odd span before 1970 rounds the same way")
        << qint64(-1003) << qint64(-1000) << qint64(-1005) << qint64(-999);
    // 100 to 400: middle 250, span 300, so -50 to 550 crosses zero.
    QTest::newRow("widening across 1970")
        << qint64(100) << qint64(400) << qint64(-50) << qint64(550);
    // The largest unsigned 32-bit second count; the range straddles it and must not wrap.
    const qint64 end32 = Q_INT64_C(4294967295);
    QTest::newRow("widening past 2106") << end32 - 100 << end32 + 100 << end32 - 200 << end32 + 200;
    // A zero span doubled stays zero.
    QTest::newRow("empty range stays") << aug1 << aug1 << aug1 << aug1;
    // Spring forward in Berlin: the span is counted in real seconds.
    const qint64 mar28 = local(2021, 3, 28).toSecsSinceEpoch();
    // The range is 82800 seconds long, one hour short of a day, so each side grows by 41400.
    QTest::newRow("across daylight saving")
        << mar28 << mar28 + day - 3600 << mar28 - (day - 3600) / 2
        << mar28 + day - 3600 + (day - 3600) / 2;
}

void TestDateRangeSelectionWidget::zoomOutDoublesSpanAroundMiddle()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(qint64, newFrom);
    QFETCH(qint64, newTo);

    Bar bar;
    QVERIFY(bar.complete());
    bar.show();
    bar.setEditors(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
    // Confirms the editor kept the exact value, so the expected numbers apply.
    QCOMPARE(bar.fromEdit->dateTime().toSecsSinceEpoch(), from);

    QTest::mouseClick(bar.zoomOutButton, Qt::LeftButton);

    QCOMPARE(bar.rangeSpy->count(), 1);
    QCOMPARE(bar.latestSpy->count(), 0);
    const QDateTime start = bar.rangeSpy->at(0).at(0).toDateTime();
    const QDateTime end = bar.rangeSpy->at(0).at(1).toDateTime();
    QCOMPARE(start.toSecsSinceEpoch(), newFrom);
    QCOMPARE(end.toSecsSinceEpoch(), newTo);
    // The result is in local time, like the editors.
    QCOMPARE(start.timeSpec(), Qt::LocalTime);
    QCOMPARE(bar.fromEdit->dateTime(), start);
    QCOMPARE(bar.toEdit->dateTime(), end);
    // The button shows the zoomed range in the same format that Apply uses.
    QCOMPARE(bar.presetButton->text(),
             start.toString("yyyy-MM-dd HH:mm") + " to " + end.toString("yyyy-MM-dd HH:mm"));
    // Zooming leaves the box closed.
    QVERIFY(!bar.customRangeBox->isVisible());
}

void TestDateRangeSelectionWidget::zoomOutStopsAtEditorLimits()
{
    Bar bar;
    QVERIFY(bar.complete());
    // The editors' limits bound any zoom.
    const QDateTime max = bar.toEdit->maximumDateTime();
    const QDateTime min = bar.fromEdit->minimumDateTime();
    // Span 8 days with the middle 6 days before max: the new end would be 2 days past max and must
    // stop at max.
    bar.setEditors(max.addDays(-10), max.addDays(-2));
    QTest::mouseClick(bar.zoomOutButton, Qt::LeftButton);
    QCOMPARE(bar.rangeSpy->count(), 1);
    // The emitted range equals what the editors hold after clamping.
    QCOMPARE(bar.rangeSpy->at(0).at(0).toDateTime(), bar.fromEdit->dateTime());
    QCOMPARE(bar.rangeSpy->at(0).at(1).toDateTime(), bar.toEdit->dateTime());
    QCOMPARE(bar.toEdit->dateTime().toSecsSinceEpoch(), max.toSecsSinceEpoch());

    // The mirror case: the middle at min plus 5 days would put the start 3 days before min, so it
    // stops at min.
    bar.setEditors(min.addDays(1), min.addDays(9));
    QTest::mouseClick(bar.zoomOutButton, Qt::LeftButton);
    QCOMPARE(bar.rangeSpy->count(), 2);
    QCOMPARE(bar.rangeSpy->at(1).at(0).toDateTime(), bar.fromEdit->dateTime());
    QCOMPARE(bar.fromEdit->dateTime().toSecsSinceEpoch(), min.toSecsSinceEpoch());
}

void TestDateRangeSelectionWidget::setDateRangeEmitsNothing()
{
    Bar bar;
    QVERIFY(bar.complete());
    bar.show();

    // setDateRange sets the editors and the button text but emits nothing.
    bar.widget->setDateRange(local(2021, 8, 25, 9, 5), local(2021, 9, 1, 9, 5));
    QCOMPARE(bar.presetButton->text(), QStringLiteral("2021-08-25 09:05 to 2021-09-01 09:05"));
    QCOMPARE(bar.fromEdit->dateTime(), local(2021, 8, 25, 9, 5));
    QCOMPARE(bar.toEdit->dateTime(), local(2021, 9, 1, 9, 5));
    QVERIFY(!bar.customRangeBox->isVisible());

    // An open box stays open across setDateRange, and its editors still take the new values.
    bar.action("Custom")->trigger();
    bar.widget->setDateRange(local(2021, 1, 1), local(2021, 1, 2));
    QVERIFY(bar.customRangeBox->isVisible());
    QCOMPARE(bar.fromEdit->dateTime(), local(2021, 1, 1));

    QCOMPARE(bar.rangeSpy->count(), 0);
    QCOMPARE(bar.latestSpy->count(), 0);
}

// Under the white background the dashboard gives the bar, the popups' month
// and year were white on white.
void TestDateRangeSelectionWidget::calendarHeadingReadableOnWhite()
{
    Bar bar;
    QVERIFY(bar.complete());
    // A white background on the bar, the same as the dashboard's.
    bar.widget->setStyleSheet("background-color: 'white';");
    bar.show();
    bar.action("Custom")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(bar.widget.get()));
    for (QDateTimeEdit *edit : {bar.fromEdit, bar.toEdit}) {
        // A click near the editor's right edge opens its calendar popup; the test waits until the
        // popup shows.
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier,
                          QPoint(edit->width() - 4, edit->height() / 2));
        QCalendarWidget *calendar = edit->calendarWidget();
        QTRY_VERIFY(calendar->isVisible());
        // Qt's own object names for the calendar's month and year heading buttons.
        for (const char *name : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"}) {
            auto *heading = calendar->findChild<QToolButton *>(name);
            QVERIFY(heading);
            QVERIFY(heading->isVisible());
            const QImage image = heading->grab().toImage();
            int dark = 0;
            // Counts pixels with a gray level below 128; more than 20 means the heading is dark
            // enough to read on white.
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 128;
            }
            QVERIFY2(dark > 20, name);
        }
        // The popup is closed before the next editor's, so only one calendar is open at a time.
        calendar->window()->close();
        QTRY_VERIFY(!calendar->isVisible());
    }
}

namespace {

QString spoken(QObject *object, QAccessible::Text which)
{
    // Returns a marker text when there is no accessible interface, so the comparison fails with a
    // readable message.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}

void activate(QWidget *window)
{
    // Qt 6.5 deprecates QApplication::setActiveWindow in favour of QWidget::activateWindow.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    window->activateWindow();
#else
    QApplication::setActiveWindow(window);
#endif
}

// Opens the preset menu with the keys and walks down to the entry, as
// someone without a mouse does.
void choosePresetByKeys(QToolButton *button, const QString &entry)
{
    // Queued before the key press: with an instant popup the menu runs until it closes, and this
    // zero-delay timer fires while it is open.
    QTimer::singleShot(0, button, [entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // With no open popup nothing is pressed, and the caller's QTRY check times out.
        if (!menu)
            return;
        // At most 10 Down presses, enough to pass all seven entries; it stops once the active
        // action has the wanted text, and Return then triggers it.
        for (int i = 0; i < 10 && (!menu->activeAction() || menu->activeAction()->text() != entry);
             ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Space on the focused button opens the menu.
    QTest::keyClick(button, Qt::Key_Space);
}

} // namespace

void TestDateRangeSelectionWidget::screenReadersHearWhatEachControlIs()
{
    Bar bar;
    QVERIFY(bar.complete());
    bar.show();

    // The range button says what it chooses, then the choice.
    QCOMPARE(spoken(bar.presetButton, QAccessible::Name), QStringLiteral("Time range: Past week"));
    bar.action("Past day")->trigger();
    QCOMPARE(spoken(bar.presetButton, QAccessible::Name), QStringLiteral("Time range: Past day"));
    bar.widget->setDateRange(local(2021, 8, 1), local(2021, 8, 2));
    QCOMPARE(spoken(bar.presetButton, QAccessible::Name),
             QStringLiteral("Time range: 2021-08-01 00:00 to 2021-08-02 00:00"));

    // The zoom-out button's name once, and a description that adds to it.
    const QString zoomName = spoken(bar.zoomOutButton, QAccessible::Name);
    const QString zoomWords = spoken(bar.zoomOutButton, QAccessible::Description);
    QCOMPARE(zoomName, QStringLiteral("Zoom out"));
    // The description must not be empty and must not repeat the name in any letter case.
    QVERIFY2(!zoomWords.isEmpty() && !zoomWords.contains(zoomName, Qt::CaseInsensitive),
             qPrintable(zoomWords));

    // Each editor by its own label, not by the box around both.
    bar.action("Custom")->trigger();
    QCOMPARE(spoken(bar.fromEdit, QAccessible::Name), QStringLiteral("From"));
    QCOMPARE(spoken(bar.toEdit, QAccessible::Name), QStringLiteral("To"));
}

// A calendar made with its editor followed every date set into it while
// hidden, and screen readers announced its cells ("12") when a preset was
// chosen; it is made when first opened.
void TestDateRangeSelectionWidget::presetChosenByKeysLeavesNoHiddenCalendarToAnnounce()
{
    Bar bar;
    QVERIFY(bar.complete());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(bar.widget.get()));
    // Focus on the button, so the Space from choosePresetByKeys reaches it.
    bar.presetButton->setFocus();

    choosePresetByKeys(bar.presetButton, QStringLiteral("Past 2 weeks"));
    QTRY_COMPARE(bar.latestSpy->count(), 1);
    // 1209600 seconds is 14 days.
    QCOMPARE(bar.latestSpy->at(0).at(0).value<size_t>(), size_t(1209600));
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // Choosing a preset must not leave any calendar widget under the bar.
    QCOMPARE(bar.widget->findChildren<QCalendarWidget *>().size(), 0);
    QWidget *focus = QApplication::focusWidget();
    // Focus must not rest on a hidden widget.
    QVERIFY(!focus || focus->isVisible());
}

void TestDateRangeSelectionWidget::customRangeByKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("onCancel");
    QTest::addColumn<bool>("applied");
    // Return or keypad Enter in From applies; Escape, or Return on Cancel, closes the box without
    // applying.
    QTest::newRow("Enter in From applies") << int(Qt::Key_Return) << false << true;
    QTest::newRow("keypad Enter applies") << int(Qt::Key_Enter) << false << true;
    QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << false << false;
    QTest::newRow("Enter on Cancel cancels") << int(Qt::Key_Return) << true << false;
}

void TestDateRangeSelectionWidget::customRangeByKeys()
{
    QFETCH(int, key);
    QFETCH(bool, onCancel);
    QFETCH(bool, applied);

    Bar bar;
    QVERIFY(bar.complete());
    bar.show();
    // Activating the window and waiting for it makes sure the key events reach the widget.
    activate(bar.widget.get());
    QVERIFY(QTest::qWaitForWindowActive(bar.widget.get()));
    bar.presetButton->setFocus();

    // The keys go on into From.
    choosePresetByKeys(bar.presetButton, QStringLiteral("Custom"));
    QTRY_VERIFY(bar.customRangeBox->isVisible());
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The offscreen platform leaves the closed menu active; a window system
    // gives the window back its activation.
    activate(bar.widget.get());
    // After Custom is chosen, focus lands in From.
    QTRY_VERIFY(bar.fromEdit->hasFocus());
    bar.setEditors(local(2021, 8, 1, 6), local(2021, 8, 3, 18));
    QWidget *target = bar.fromEdit;
    if (onCancel) {
        // Tab walks the editor's fields first; the button is reached in the end.
        bar.cancelButton->setFocus(Qt::TabFocusReason);
        // QTRY waits until focus has actually moved to Cancel.
        QTRY_VERIFY(bar.cancelButton->hasFocus());
        target = bar.cancelButton;
    }
    // The keypad's Enter carries the keypad's modifier.
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    // The box closes in every case.
    QVERIFY(!bar.customRangeBox->isVisible());
    // Only the applying keys emit, and they emit the typed values.
    QCOMPARE(bar.rangeSpy->count(), applied ? 1 : 0);
    if (applied) {
        QCOMPARE(bar.rangeSpy->at(0).at(0).toDateTime(), local(2021, 8, 1, 6));
        QCOMPARE(bar.rangeSpy->at(0).at(1).toDateTime(), local(2021, 8, 3, 18));
    }
    // The keys go back to the button that opened the box, not past it.
    QCOMPARE(QApplication::focusWidget(), bar.presetButton);
}

// QTEST_MAIN supplies main() with the QApplication these widgets and popups need.
QTEST_MAIN(TestDateRangeSelectionWidget)
#include "tst_daterangeselectionwidget.moc"
