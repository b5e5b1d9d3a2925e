/*
 * Checks how UsageModel turns the log's wall-clock readings into instants under New York daylight
 * saving: single readings through parseTime, including the skipped spring hour and the repeated
 * autumn hour, and whole logs loaded from a fixture or parsed from generated text, where a reading
 * in the repeated hour goes to the pass nearer the previous line. A last case reloads after
 * unrelated local-time conversions to show the instants stay put. initTestCase confirms the zone
 * is in effect before any other case runs. Results are compared in UTC through describe and
 * utcText from the support header.
 */
#include "testsupport.h"

#include <QtTest>

#include <ctime>
#include <sstream>

// Runs under TZ=America/New_York: daylight saving from 03/14/2021 02:00 EST
// to 11/07/2021 02:00 EDT. The log holds wall-clock readings.
class TestDaylightSaving : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wallClockReadings_data();
    void wallClockReadings();
    void secondPassOfTheRepeatedHourStaysBehindTheFirst();
    void repeatedHourIsThePassNearerThePreviousLine_data();
    void repeatedHourIsThePassNearerThePreviousLine();
    void rereadGivesTheSameInstantsAfterOtherConversions();

private:
    static const std::string format;
};

// The pattern parseTime reads, matching readings such as "11/07/2021 01:30:00".
const std::string TestDaylightSaving::format = "%m/%d/%Y %H:%M:%S";

// Seconds since the epoch of a 2021 reading taken at a fixed UTC offset in hours; instant(11, 7,
// 1, 30, -4) is 05:30 UTC.
static qint64 instant(int month, int day, int hour, int minute, int utcOffsetHours)
{
    return dateTimeAtOffset(QDate(2021, month, day), QTime(hour, minute), utcOffsetHours * 3600)
        .toSecsSinceEpoch();
}

// In QtTest a failure here skips every other case.
void TestDaylightSaving::initTestCase()
{
    // An unknown zone silently becomes UTC, which would make every case here
    // pass for the wrong reason.
    QCOMPARE(QDateTime(QDate(2021, 7, 15), QTime(12, 0)).offsetFromUtc(), -4 * 3600);
    QCOMPARE(QDateTime(QDate(2021, 1, 15), QTime(12, 0)).offsetFromUtc(), -5 * 3600);
}

void TestDaylightSaving::wallClockReadings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("winter") << "01/15/2021 12:00:00" << instant(1, 15, 12, 0, -5);
    QTest::newRow("summer") << "07/15/2021 12:00:00" << instant(7, 15, 12, 0, -4);
    QTest::newRow("last second before the spring gap")
        << "03/14/2021 01:59:59" << instant(3, 14, 1, 59, -5) + 59;
    // 02:30 read at the standard offset, -5, is 07:30 UTC, the same instant as 03:30 at -4.
    QTest::newRow("skipped hour reads as standard time")
        << "03/14/2021 02:30:00" << instant(3, 14, 3, 30, -4);
    QTest::newRow("first second after the spring gap")
        << "03/14/2021 03:00:00" << instant(3, 14, 3, 0, -4);
    QTest::newRow("before the repeated hour")
        << "11/07/2021 00:59:59" << instant(11, 7, 0, 59, -4) + 59;
    // 01:30 at -4 is 05:30 UTC; the second pass, at -5, would be 06:30 UTC.
    QTest::newRow("repeated hour takes the earlier instant")
        << "11/07/2021 01:30:00" << instant(11, 7, 1, 30, -4);
    QTest::newRow("after the repeated hour") << "11/07/2021 02:00:00" << instant(11, 7, 2, 0, -5);
}

void TestDaylightSaving::wallClockReadings()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    QCOMPARE(qint64(UsageModel::parseTime(text.toStdString(), format)), expected);
}

void TestDaylightSaving::secondPassOfTheRepeatedHourStaysBehindTheFirst()
{
    // Between the passes lies a line whose time cannot be read: it must not
    // stand in for the previous line's time.
    UsageModel model;
    model.load(fixturePath("dst-fall-back.log"));
    // 05:xx UTC is the first pass of 01:xx (at -4), 06:xx the second (at -5), and 07:10 is 02:10
    // at -5.
    QCOMPARE(
        describe(model),
        (QStringList {"2021-11-07 04:50:00|10.0.0.1=1", "2021-11-07 05:10:00|10.0.0.1=1;10.0.0.2=1",
                      "2021-11-07 05:50:00|10.0.0.1=1;10.0.0.2=1;10.0.0.3=1",
                      "2021-11-07 06:05:00|10.0.0.1=1;10.0.0.3=1", "2021-11-07 06:20:00|10.0.0.1=1",
                      "2021-11-07 07:10:00|"}));
}

void TestDaylightSaving::repeatedHourIsThePassNearerThePreviousLine_data()
{
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QStringList>("expected");

    // Readings on 11/07/2021, one logon each; expected instants in UTC, sorted.
    QTest::newRow("log starting in the repeated hour")
        << QStringList {"01:30:00"} << QStringList {"05:30:00"};
    QTest::newRow("first pass alone")
        << QStringList {"01:10:00", "01:50:00"} << QStringList {"05:10:00", "05:50:00"};
    // After 01:45 (05:45 UTC), the first pass of 01:20 lies 25 minutes back and the second 35
    // minutes ahead, so the first wins.
    QTest::newRow("late line of the first pass")
        << QStringList {"01:45:00", "01:20:00"} << QStringList {"05:20:00", "05:45:00"};
    // Here the second pass, 06:10 UTC, is 25 minutes after 05:45, nearer than 05:10, 35 minutes
    // before.
    QTest::newRow("on into the second pass")
        << QStringList {"01:45:00", "01:10:00"} << QStringList {"05:45:00", "06:10:00"};
    // Midway between the passes the later one; the late line after it stays
    // in the second pass with the line before.
    QTest::newRow("late line of the second pass")
        << QStringList {"01:40:00", "01:10:00", "01:30:05", "01:30:00"}
        << QStringList {"05:40:00", "06:10:00", "06:30:00", "06:30:05"};
    // 02:10 is 07:10 UTC; of 05:30 and 06:30 the second pass is nearer, 40 minutes back.
    QTest::newRow("late reading after the hour")
        << QStringList {"02:10:00", "01:30:00"} << QStringList {"06:30:00", "07:10:00"};
}

void TestDaylightSaving::repeatedHourIsThePassNearerThePreviousLine()
{
    QFETCH(QStringList, readings);
    QFETCH(QStringList, expected);
    std::string log;
    // Each line logs on its own client, so every reading adds one snapshot to the series.
    for (int i = 0; i < readings.size(); ++i)
        log += "11/07/2021," + readings[i].toStdString() + ",Client logon ,c" + std::to_string(i)
            + '\n';
    UsageModel model;
    std::istringstream in(log);
    model.parse(in);
    QStringList got;
    // The bound lies after every reading; mid(11) keeps "HH:mm:ss" of utcText's "yyyy-MM-dd
    // HH:mm:ss".
    for (time_t t : model.series(0, instant(12, 31, 0, 0, 0)).times)
        got << utcText(t).mid(11);
    QCOMPARE(got, expected);
}

void TestDaylightSaving::rereadGivesTheSameInstantsAfterOtherConversions()
{
    UsageModel model;
    model.load(fixturePath("dst-fall-back.log"));
    const QStringList first = describe(model);

    // Conversions of the other pass leave glibc's mktime guessing the other
    // way for a reading with tm_isdst -1.
    for (int isdst : {0, 1, -1}) {
        // 11/07/2021 01:30, the repeated hour: tm_year counts from 1900 and tm_mon from zero.
        std::tm reading {};
        reading.tm_year = 121;
        reading.tm_mon = 10;
        reading.tm_mday = 7;
        reading.tm_hour = 1;
        reading.tm_min = 30;
        reading.tm_isdst = isdst;
        QVERIFY(std::mktime(&reading) != -1);
        QDateTime local(QDate(2021, 11, 7), QTime(1, 15));
        QVERIFY(local.toSecsSinceEpoch() > 0);
        QVERIFY(!QDateTime::fromSecsSinceEpoch(instant(11, 7, 1, 15, -5)).toString().isEmpty());

        // The reload after each round of conversions must give the same history as the first load.
        model.load(fixturePath("dst-fall-back.log"));
        QCOMPARE(describe(model), first);
        QCOMPARE(qint64(UsageModel::parseTime("11/07/2021 01:30:00", format)),
                 instant(11, 7, 1, 30, -4));
    }
}

QTEST_APPLESS_MAIN(TestDaylightSaving)
#include "tst_daylightsaving.moc"
