/*
 * Parses a fixed seven-line history once into the shared model field and checks, slot by slot, how
 * each query reads it: series lists snapshots whose times lie within inclusive bounds, usersAt
 * answers only at a snapshot's exact second, latestUsers gives the newest snapshot, and
 * totalInForceAt and usersInForceAt give the last snapshot at or before a time. Every slot after
 * initTestCase reads the model and none changes it, so the slots may run in any order once it has
 * parsed.
 */
#include "testsupport.h"

#include <QtTest>

#include <sstream>

// Runs under TZ=UTC.
class TestUsageQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void emptyModelAnswersEmpty();
    void series_data();
    void series();
    void usersAtMatchesExactSecondsOnly_data();
    void usersAtMatchesExactSecondsOnly();
    void latestUsersIsTheNewestSnapshot();
    void totalInForceAtIsTheLastSnapshotsTotal_data();
    void totalInForceAtIsTheLastSnapshotsTotal();

private:
    UsageModel model;
};

// Snapshots: -1 (unparsable date), 09:00:00 start (total 0), 09:00:10 (a=1),
// 09:00:20 (a=2, b=1), 09:00:30 (b=1).
static const char history[] = "xx/14/2021,09:00:05,Client logon ,early\n"
                              "03/14/2021,09:00:00,Start Brennmoor server ,0.0.0.0\n"
                              "03/14/2021,09:00:10,Client logon ,a\n"
                              "03/14/2021,09:00:20,Client logon ,a\n"
                              "03/14/2021,09:00:20,Client logon ,b\n"
                              "03/14/2021,09:00:30,Client logoff/disconnect ,a\n"
                              "03/14/2021,09:00:30,Client logoff/disconnect ,a\n";

// Seconds after 09:00 on the history's date, read at offset 0, so at(20) is the 09:00:20 snapshot.
static time_t at(int second)
{
    return dateTimeAtOffset(QDate(2021, 3, 14), QTime(9, 0, second), 0).toSecsSinceEpoch();
}

void TestUsageQueries::initTestCase()
{
    std::istringstream in(history);
    model.parse(in);
    // Two logons share 09:00:20 and two logoffs share 09:00:30, and each pair gives a single
    // snapshot, so seven lines make five.
    QCOMPARE(describe(model).size(), 5);
}

void TestUsageQueries::emptyModelAnswersEmpty()
{
    // A model given no history is expected to answer every query empty, even at -1 and over the
    // widest range.
    UsageModel empty;
    QVERIFY(empty.latestUsers().empty());
    QVERIFY(empty.usersAt(at(10)).empty());
    QVERIFY(empty.usersAt(-1).empty());
    const UsageSeries all
        = empty.series(std::numeric_limits<time_t>::min(), std::numeric_limits<time_t>::max());
    QVERIFY(all.times.empty());
    QVERIFY(all.totals.empty());
}

void TestUsageQueries::series_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QVector<qint64>>("times");
    QTest::addColumn<QVector<double>>("totals");

    // The unreadable line's logon sits at -1 with total 1; the start empties the table to 0, and
    // after both logoffs of a only b=1 is left at 09:00:30.
    QTest::newRow("everything from -1")
        << qint64(-1) << qint64(at(59)) << QVector<qint64> {-1, at(0), at(10), at(20), at(30)}
        << QVector<double> {1, 0, 1, 3, 1};
    // -1 lies below the bound 0, so the early snapshot drops out.
    QTest::newRow("from 0 leaves out -1")
        << qint64(0) << qint64(at(59)) << QVector<qint64> {at(0), at(10), at(20), at(30)}
        << QVector<double> {0, 1, 3, 1};
    QTest::newRow("bounds inclusive") << qint64(at(10)) << qint64(at(20))
                                      << QVector<qint64> {at(10), at(20)} << QVector<double> {1, 3};
    QTest::newRow("one snapshot time")
        << qint64(at(20)) << qint64(at(20)) << QVector<qint64> {at(20)} << QVector<double> {3};
    // series lists snapshot times only, not the value in force between them, so a range with no
    // snapshot in it is empty.
    QTest::newRow("between snapshots")
        << qint64(at(11)) << qint64(at(19)) << QVector<qint64>() << QVector<double>();
    // Reversed bounds give nothing rather than being swapped.
    QTest::newRow("from after to")
        << qint64(at(30)) << qint64(at(0)) << QVector<qint64>() << QVector<double>();
    QTest::newRow("after the last")
        << qint64(at(31)) << qint64(at(59)) << QVector<qint64>() << QVector<double>();
}

void TestUsageQueries::series()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QVector<qint64>, times);
    QFETCH(QVector<double>, totals);
    const UsageSeries got = model.series(from, to);
    QCOMPARE(QVector<qint64>(got.times.begin(), got.times.end()), times);
    QCOMPARE(QVector<double>(got.totals.begin(), got.totals.end()), totals);
}

void TestUsageQueries::usersAtMatchesExactSecondsOnly_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("users");

    // The line whose date cannot be read still opens a client, at time -1.
    QTest::newRow("unparsable time") << qint64(-1) << "early=1";
    // The start snapshot holds an empty table, so its answer looks the same as a miss.
    QTest::newRow("server start") << qint64(at(0)) << "";
    QTest::newRow("two logons of one client") << qint64(at(20)) << "a=2;b=1";
    // a=2;b=1 is still in force at 09:00:21, but no snapshot has that exact second.
    QTest::newRow("one second after") << qint64(at(21)) << "";
    QTest::newRow("one second before") << qint64(at(19)) << "";
    QTest::newRow("last") << qint64(at(30)) << "b=1";
}

void TestUsageQueries::usersAtMatchesExactSecondsOnly()
{
    QFETCH(qint64, time);
    QFETCH(QString, users);
    QCOMPARE(usersText(model.usersAt(time)), users);
}

void TestUsageQueries::latestUsersIsTheNewestSnapshot()
{
    QCOMPARE(usersText(model.latestUsers()), QStringLiteral("b=1"));
}

void TestUsageQueries::totalInForceAtIsTheLastSnapshotsTotal_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<bool>("known");
    QTest::addColumn<double>("total");
    QTest::addColumn<QString>("users");

    // -2 lies before the first snapshot at -1, so no total is in force.
    QTest::newRow("before the first snapshot") << qint64(-2) << false << 0.0 << "";
    QTest::newRow("unparsable time") << qint64(-1) << true << 1.0 << "early=1";
    // An hour before the start, the last snapshot at or before is still the one at -1.
    QTest::newRow("long before the server start")
        << qint64(at(0) - 3600) << true << 1.0 << "early=1";
    QTest::newRow("server start") << qint64(at(0)) << true << 0.0 << "";
    QTest::newRow("one second before a change") << qint64(at(19)) << true << 1.0 << "a=1";
    QTest::newRow("at a change") << qint64(at(20)) << true << 3.0 << "a=2;b=1";
    QTest::newRow("between changes") << qint64(at(25)) << true << 3.0 << "a=2;b=1";
    // A day past the last snapshot, its total of 1 still holds.
    QTest::newRow("after the last") << qint64(at(30) + 86400) << true << 1.0 << "b=1";
}

void TestUsageQueries::totalInForceAtIsTheLastSnapshotsTotal()
{
    QFETCH(qint64, time);
    QFETCH(bool, known);
    QFETCH(double, total);
    QFETCH(QString, users);
    const std::optional<double> got = model.totalInForceAt(time);
    QCOMPARE(got.has_value(), known);
    if (known)
        QCOMPARE(*got, total);
    // A model with no snapshots has no total at any time.
    QVERIFY(!UsageModel().totalInForceAt(time).has_value());
    // The clients behind that total, as the pie shows them.
    QCOMPARE(usersText(model.usersInForceAt(time)), users);
    QVERIFY(UsageModel().usersInForceAt(time).empty());
}

QTEST_APPLESS_MAIN(TestUsageQueries)
#include "tst_usagequeries.moc"
