#include "testsupport.h"

#include <QtTest>

#include <fstream>
#include <sstream>

// Runs under TZ=UTC, so log clock readings and the expected UTC texts agree.
class TestLogParser : public QObject
{
    Q_OBJECT

private slots:
    void fixtureLogs_data();
    void fixtureLogs();
    void crlfLineEndsGiveTheSameSnapshotsAsLineFeeds();
    void parseSetsReadPositionToTheEndOfTheInput();
    void splitLine_data();
    void splitLine();
    void splitLineReadsOneLineAtATime();
    void parseTime_data();
    void parseTime();
};

static QStringList parseFile(const char *name)
{
    UsageModel model;
    // Binary mode hands the bytes over untranslated, so the CRLF fixture reaches the parser with
    // its carriage returns.
    std::ifstream in(fixturePath(name), std::ios::binary);
    model.parse(in);
    return describe(model);
}

void TestLogParser::fixtureLogs_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");

    // An empty log yields no moments at all, not even an empty one.
    QTest::newRow("empty") << "empty.log" << QStringList();
    QTest::newRow("one line without a line feed")
        << "one-line.log" << QStringList {"2021-03-14 09:05:07|192.168.1.20=1"};
    QTest::newRow("basic") << "basic.log"
                           << QStringList {"2021-03-14 09:00:00|",
                                           "2021-03-14 09:05:07|192.168.1.20=1",
                                           "2021-03-14 09:06:00|10.0.0.7=1;192.168.1.20=1",
                                           "2021-03-14 09:07:00|10.0.0.7=2;192.168.1.20=1",
                                           "2021-03-14 09:30:00|10.0.0.7=1;192.168.1.20=1",
                                           "2021-03-14 10:00:00|10.0.0.7=1",
                                           "2021-03-14 10:15:00|"};
    // Ignored: three fields, blanks on both sides of the logon words, lower
    // case, logoff without its trailing blank, blank and comma-free lines,
    // other event texts. Counted: an empty piece or a leading comma dropped,
    // fields past the fourth, whitespace in the client, a blanks-only client
    // (empty identifier), blanks inside the time.
    QTest::newRow("strange lines")
        << "strange-lines.log"
        << QStringList {"2021-03-14 08:00:00|10.0.0.1=1",
                        "2021-03-14 08:02:00|10.0.0.1=1;10.0.0.2=1",
                        "2021-03-14 08:03:00|10.0.0.1=1;10.0.0.2=1;10.0.0.3=1",
                        "2021-03-14 08:07:00|10.0.0.1=1;10.0.0.2=1;10.0.0.3=1;10.0.0.5=1",
                        "2021-03-14 08:08:00|=1;10.0.0.1=1;10.0.0.2=1;10.0.0.3=1;10.0.0.5=1",
                        "2021-03-14 08:09:10|=1;10.0.0.1=1;10.0.0.2=1;10.0.0.3=1;10.0.0.5=1;"
                        "10.0.0.6=1"};
    // The last event of a second wins; a second met again later in the file
    // takes the state reached there.
    QTest::newRow("same second") << "same-second.log"
                                 << QStringList {
                                        "2021-03-14 09:00:00|",
                                        "2021-03-14 09:00:30|10.0.0.2=1;10.0.0.3=1;10.0.0.4=1",
                                        "2021-03-14 09:01:00|10.0.0.3=1;10.0.0.4=1",
                                        "2021-03-14 09:02:00|10.0.0.2=1;10.0.0.3=1"};
    // The logoff gives no entry of its own; the first snapshot is at 09:01:00.
    QTest::newRow("logoff before any logon records nothing")
        << "logoff-first.log"
        << QStringList {"2021-03-14 09:01:00|10.0.0.2=1", "2021-03-14 09:02:00|10.0.0.2=1"};
    // One client reaches =2 at 09:00:05, and the start at 09:01:00 clears every count at once.
    QTest::newRow("server start empties the table")
        << "server-start.log"
        << QStringList {"2021-03-14 09:00:00|10.0.0.1=1", "2021-03-14 09:00:05|10.0.0.1=2",
                        "2021-03-14 09:01:00|", "2021-03-14 09:03:00|"};
    // The logon and the logoff of unreadable dates apply at 09:00:00, the
    // moment of the line before them, not at the next readable one.
    QTest::newRow("unreadable dates apply at the moment before them")
        << "bad-date.log"
        << QStringList {"2021-03-14 09:00:00|10.0.0.2=1",
                        "2021-03-14 09:02:00|10.0.0.2=1;10.0.0.3=1"};
}

void TestLogParser::fixtureLogs()
{
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    QCOMPARE(parseFile(file.toUtf8().constData()), expected);
}

void TestLogParser::crlfLineEndsGiveTheSameSnapshotsAsLineFeeds()
{
    const QStringList plain = parseFile("basic.log");
    QVERIFY(!plain.isEmpty());
    // The CRLF fixture holds the same events as the basic one, so the carriage returns must change
    // no snapshot.
    QCOMPARE(parseFile("crlf.log"), plain);
}

void TestLogParser::parseSetsReadPositionToTheEndOfTheInput()
{
    // The read position is only visible through refresh: a model whose
    // position is the end of the file sees no change.
    UsageModel model;
    model.load(fixturePath("basic.log"));
    // A position at the file's end makes an immediate refresh see nothing new, for a full file and
    // for an empty one alike.
    QVERIFY(!model.refresh());
    model.load(fixturePath("empty.log"));
    QVERIFY(!model.refresh());

    // The last line has no line feed and only three fields, yet the position must reach the very
    // end of the text.
    std::istringstream text("03/14/2021,09:00:00,Client logon ,a\n03/14/2021,09:00:01,x");
    model.parse(text);
    QCOMPARE(text.tellg(), std::streampos(text.str().size()));
}

void TestLogParser::splitLine_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("plain") << QByteArray("a,b,c,d\nnext") << QStringList {"a", "b", "c", "d"};
    // Leading, doubled and trailing commas all give empty pieces, which are dropped.
    QTest::newRow("empty pieces dropped") << QByteArray(",a,,b,\n") << QStringList {"a", "b"};
    QTest::newRow("blank piece kept") << QByteArray("a, ,b") << QStringList {"a", " ", "b"};
    // Only the line feed ends the line, so the CR of a CRLF end stays on the last piece.
    QTest::newRow("carriage return stays") << QByteArray("a,b\r\n") << QStringList {"a", "b\r"};
    // A line feed at the start gives an empty line, and the rest stays unread.
    QTest::newRow("empty line") << QByteArray("\nx,y") << QStringList();
    QTest::newRow("end of input") << QByteArray() << QStringList();
}

void TestLogParser::splitLine()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, pieces);
    std::istringstream in(input.toStdString());
    QStringList got;
    for (const std::string &piece : UsageModel::splitLine(in, ','))
        got << QString::fromStdString(piece);
    QCOMPARE(got, pieces);
}

void TestLogParser::splitLineReadsOneLineAtATime()
{
    std::istringstream in("a;b\nc;d");
    QCOMPARE(UsageModel::splitLine(in, ';'), (std::vector<std::string> {"a", "b"}));
    QCOMPARE(UsageModel::splitLine(in, ';'), (std::vector<std::string> {"c", "d"}));
    // An empty result comes both from an empty line and from the end of input.
    QVERIFY(UsageModel::splitLine(in, ';').empty());
}

void TestLogParser::parseTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("full") << "03/14/2021 09:05:07"
                          << "2021-03-14 09:05:07";
    QTest::newRow("single digits") << "3/4/2021 9:5:7"
                                   << "2021-03-04 09:05:07";
    QTest::newRow("leading whitespace") << "  03/14/2021 09:05:07"
                                        << "2021-03-14 09:05:07";
    // Fields missing at the end count as zero, so 09:05 gets 00 seconds.
    QTest::newRow("ends early") << "03/14/2021 09:05"
                                << "2021-03-14 09:05:00";
    // Text after the last field is ignored.
    QTest::newRow("trailing text") << "03/14/2021 09:05:07 PM"
                                   << "2021-03-14 09:05:07";
    // Impossible dates give -1 rather than rolling into the next month.
    QTest::newRow("february 30th") << "02/30/2021 10:00:00"
                                   << "-1";
    QTest::newRow("april 31st") << "04/31/2021 10:00:00"
                                << "-1";
    QTest::newRow("leap day of a common year") << "02/29/2023 10:00:00"
                                               << "-1";
    QTest::newRow("two-digit year") << "03/01/24 10:00:00"
                                    << "-1";
    // Unlike hour 24 or minute 61, second 60 is accepted and carries into the next minute, here
    // across the end of the year.
    QTest::newRow("second 60 rolls over") << "12/31/2020 23:59:60"
                                          << "2021-01-01 00:00:00";
    QTest::newRow("leap day") << "02/29/2024 12:00:00"
                              << "2024-02-29 12:00:00";
    // Moments before 1970 are accepted.
    QTest::newRow("before 1970") << "07/20/1969 20:17:40"
                                 << "1969-07-20 20:17:40";
    QTest::newRow("month 13") << "13/14/2021 09:05:07"
                              << "-1";
    QTest::newRow("hour 24") << "03/14/2021 24:00:00"
                             << "-1";
    QTest::newRow("minute 61") << "03/14/2021 09:61:00"
                               << "-1";
    QTest::newRow("letters") << "March 14 2021"
                             << "-1";
    QTest::newRow("empty") << ""
                           << "-1";
}

void TestLogParser::parseTime()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // utcText gives "-1" where parsing fails, as the rejected rows expect.
    QCOMPARE(utcText(UsageModel::parseTime(text.toStdString(), "%m/%d/%Y %H:%M:%S")), expected);
}

QTEST_APPLESS_MAIN(TestLogParser)
#include "tst_logparser.moc"
