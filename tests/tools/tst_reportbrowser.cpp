#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Opens the report's page of a generated log in headless Chromium, as an
// administrator would open the file offline: it must load without a console
// message and without a single request, show every chart at a size, print
// on a few A4 pages, and leave a screenshot for the README. Skips where
// Chromium is not installed (Debian package chromium).
class TestReportBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageOpensWithoutAWordAndPrintsOnAFewPages();
    void everyChartHasASizeAndNothingIsFetched();
    void longNamesAreCutAndEveryTableFitsA4();

private:
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run browse(const QStringList &arguments);
    // The lines the script wrote into a copy of html, opened window wide.
    QStringList measured(const QByteArray &html, const QByteArray &script, int window);
    static QStringList consoleMessages(const QByteArray &log);

    QTemporaryDir directory;
    QString chromium;
    QString page;
    QString pdf;
    int profiles = 0;
    // The page as it is, shown and printed in one run of the browser.
    Run shown;
};

namespace {

// Written into a copy of the page only: it measures each chart as laid out
// and counts the resources the page asked for, and puts the answer where
// --dump-dom shows it.
const char *const measure = R"(
addEventListener("load", function () {
  var lines = [];
  document.querySelectorAll("svg").forEach(function (svg) {
    var box = svg.getBoundingClientRect();
    lines.push("svg " + svg.id + " " + Math.round(box.width) + " " + Math.round(box.height));
  });
  lines.push("resources " + performance.getEntriesByType("resource").length);
  var out = document.createElement("pre");
  out.id = "measured";
  out.textContent = lines.join("\n");
  document.body.appendChild(out);
});
)";

// Each table's right edge and the width of the whole page, then the text
// and tooltip of every client's name.
const char *const measureWidths = R"(
addEventListener("load", function () {
  var lines = [];
  document.querySelectorAll("table").forEach(function (table) {
    lines.push("table " + table.id + " " + Math.ceil(table.getBoundingClientRect().right));
  });
  lines.push("page " + document.documentElement.scrollWidth);
  document.querySelectorAll("#clients tbody th").forEach(function (th) {
    lines.push("name " + th.textContent.length + " " + th.title.length + " " + th.textContent);
  });
  var out = document.createElement("pre");
  out.id = "measured";
  out.textContent = lines.join("\n");
  document.body.appendChild(out);
});
)";

} // namespace

void TestReportBrowser::initTestCase()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        chromium = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!chromium.isEmpty())
            break;
    }
    if (chromium.isEmpty())
        QSKIP("chromium not found (Debian package chromium, scripts/install-deps.sh --chromium); "
              "the report's page is not checked in a browser");
    QVERIFY(directory.isValid());

    // The demo log of ./run.sh, ending on a fixed day, named as there.
    QVERIFY(QDir(directory.path()).mkpath(QStringLiteral("BrennmoorServer")));
    const QString log = QStringLiteral("BrennmoorServer/BrennmoorServer.log");
    QProcess simlog;
    simlog.setWorkingDirectory(directory.path());
    simlog.start(QStringLiteral(QUILLRUN_SIMLOG),
                 {"--clients", "40", "--days", "21", "--seed", "7", "--end", "2026-06-26T18:00",
                  "--out", log});
    QVERIFY(simlog.waitForFinished(60000));
    QCOMPARE(simlog.exitCode(), 0);
    page = directory.filePath(QStringLiteral("page.html"));
    QProcess report;
    report.setWorkingDirectory(directory.path());
    report.start(QStringLiteral(QUILLRUN_REPORT), {"--html", page, "--seats", "40", log});
    QVERIFY(report.waitForFinished(60000));
    QCOMPARE(report.exitCode(), 0);

    const QString screenshot = QStringLiteral(QUILLRUN_BROWSER_SCREENSHOT);
    QFile::remove(screenshot);
    pdf = directory.filePath(QStringLiteral("page.pdf"));
    shown
        = browse({"--window-size=1200,1500", "--screenshot=" + screenshot, "--no-pdf-header-footer",
                  "--print-to-pdf=" + pdf, QUrl::fromLocalFile(page).toString()});
}

TestReportBrowser::Run TestReportBrowser::browse(const QStringList &arguments)
{
    // A profile of its own each time, and no service that would reach out:
    // the network here is closed and each attempt would fill the log.
    const QString profile = directory.filePath(QStringLiteral("profile-%1").arg(++profiles));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), profile);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), profile + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), profile + QStringLiteral("/cache"));
    process.setProcessEnvironment(environment);
    process.start(chromium,
                  QStringList {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                               "--no-first-run", "--disable-background-networking",
                               "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                               "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"}
                      + arguments);
    Run run;
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        run.err = "chromium did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// What the page itself said on the console, errors and refused requests
// included; the browser's own complaints about D-Bus and the GPU are not.
QStringList TestReportBrowser::consoleMessages(const QByteArray &log)
{
    QStringList messages;
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains(":CONSOLE") || line.contains("Content Security Policy")
            || line.contains("net::ERR_"))
            messages << QString::fromUtf8(line);
    }
    return messages;
}

void TestReportBrowser::pageOpensWithoutAWordAndPrintsOnAFewPages()
{
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(consoleMessages(shown.err).isEmpty(),
             qPrintable(consoleMessages(shown.err).join('\n')));
    const QString screenshot = QStringLiteral(QUILLRUN_BROWSER_SCREENSHOT);
    QVERIFY2(QFileInfo(screenshot).size() > 20000, qPrintable(screenshot));

    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    // The page tree's root counts every page; the subtrees below it fewer.
    // Searched in the bytes: the file holds NULs, where Qt 5's Latin-1
    // conversion would stop.
    int pages = 0;
    for (int at = bytes.indexOf("/Count "); at >= 0; at = bytes.indexOf("/Count ", at + 1))
        pages = std::max(
            pages, bytes.mid(at + 7, 8).split('\n').value(0).split('/').value(0).trimmed().toInt());
    QVERIFY2(pages >= 1 && pages <= 6, qPrintable(QString::number(pages)));
    // A4 in points, as the page's own @page asks.
    const int box = bytes.indexOf("/MediaBox [0 0 ");
    QVERIFY(box >= 0);
    const QList<QByteArray> size = bytes.mid(box + 15, 24).split(']').value(0).split(' ');
    QCOMPARE(qRound(size.value(0).toDouble()), 595);
    QCOMPARE(qRound(size.value(1).toDouble()), 842);
}

void TestReportBrowser::everyChartHasASizeAndNothingIsFetched()
{
    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = measured(file.readAll(), measure, 1200);
    QVERIFY(!lines.isEmpty());
    QStringList charts;
    for (const QString &line : lines) {
        const QStringList words = line.split(' ');
        if (words.value(0) == QLatin1String("svg")) {
            charts << words.value(1);
            QVERIFY2(words.value(2).toInt() > 100 && words.value(3).toInt() > 50, qPrintable(line));
        }
    }
    QCOMPARE(charts,
             QStringList({"chart-use", "chart-utilization", "chart-heatmap", "chart-clients"}));
    QVERIFY2(lines.contains(QStringLiteral("resources 0")), qPrintable(lines.join('\n')));
}

QStringList TestReportBrowser::measured(const QByteArray &html, const QByteArray &script,
                                        int window)
{
    // A copy that may run one script, the measuring one, and nothing else.
    const QByteArray policy = "content=\"default-src 'none';";
    if (!html.contains(policy) || !html.contains("</body>")) {
        qWarning("the page lacks its policy or its end");
        return {};
    }
    QByteArray copy = html;
    copy.replace(policy, "content=\"default-src 'none'; script-src 'nonce-measure';");
    copy.replace("</body>",
                 QByteArray("<script nonce=\"measure\">") + script + "</script>\n</body>");
    const QString path = directory.filePath(QStringLiteral("measured-%1.html").arg(profiles));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(copy) != copy.size())
        return {};
    out.close();
    const Run dumped = browse({QStringLiteral("--window-size=%1,1500").arg(window), "--dump-dom",
                               QUrl::fromLocalFile(path).toString()});
    const QStringList messages = consoleMessages(dumped.err);
    if (dumped.exitCode != 0 || !messages.isEmpty()) {
        qWarning("%s", qPrintable(messages.join('\n')));
        return {};
    }
    const QString dom = QString::fromUtf8(dumped.out);
    const QString marker = QStringLiteral("<pre id=\"measured\">");
    const int at = dom.indexOf(marker);
    if (at < 0) {
        qWarning("%s", qPrintable(dom.right(2000)));
        return {};
    }
    const int from = at + marker.size();
    return dom.mid(from, dom.indexOf(QStringLiteral("</pre>"), from) - from).split('\n');
}

// Host names of 56 characters and one of 2,000: on screen and in print each
// name shows at most 40 characters, the whole of it as a tooltip, and every
// table of the printed page keeps inside the width of A4.
void TestReportBrowser::longNamesAreCutAndEveryTableFitsA4()
{
    // Each day every client logs on at 08:MM and off at 17:MM, in the order of the clock.
    QByteArray log;
    for (int day = 1; day <= 3; ++day) {
        for (const char *hour : {"08:", "17:"}) {
            for (int i = 0; i < 22; ++i) {
                const QByteArray minute = QByteArray::number(i).rightJustified(2, '0');
                const QByteArray name = i == 21
                    ? "agent-" + QByteArray(1994, 'x')
                    : "ws-" + minute + ".engineering-floor3.eu-central.corp.example-industries.com";
                log += "06/0" + QByteArray::number(day) + "/2026," + hour + minute + ":00,"
                    + (hour[0] == '0' ? "Client logon , " : "Client logoff/disconnect , ") + name
                    + '\n';
            }
        }
    }
    const QString logPath = directory.filePath(QStringLiteral("long-names.log"));
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::WriteOnly));
    logFile.write(log);
    logFile.close();
    QProcess report;
    report.start(QStringLiteral(QUILLRUN_REPORT), {"--html", "-", "--seats", "20", logPath});
    QVERIFY(report.waitForFinished(60000));
    QCOMPARE(report.exitCode(), 0);
    const QByteArray html = report.readAllStandardOutput();

    // The page as printed: its print rules in force on a screen as wide as
    // A4 inside the page's margins (186 mm at 96 pixels to the inch).
    const int a4 = 703;
    QByteArray printed = html;
    QVERIFY(printed.contains("@media print {"));
    printed.replace("@media print {", "@media all {");
    for (const bool print : {false, true}) {
        const QStringList lines
            = measured(print ? printed : html, measureWidths, print ? a4 : 1200);
        QVERIFY(!lines.isEmpty());
        int names = 0;
        for (const QString &line : lines) {
            const QStringList words = line.split(' ');
            if (print && (words.value(0) == QLatin1String("table")))
                QVERIFY2(words.value(2).toInt() <= a4, qPrintable(line));
            if (print && words.value(0) == QLatin1String("page"))
                QVERIFY2(words.value(1).toInt() <= a4, qPrintable(line));
            if (words.value(0) == QLatin1String("name")) {
                ++names;
                QCOMPARE(words.value(1).toInt(), 40);
                QVERIFY2(words.value(3).endsWith(QChar(0x2026)), qPrintable(line));
                QVERIFY2(words.value(2).toInt() == 2000 || words.value(2).toInt() == 63,
                         qPrintable(line));
            }
        }
        QVERIFY2(names == 20, qPrintable(lines.join('\n')));
    }
}

QTEST_GUILESS_MAIN(TestReportBrowser)
#include "tst_reportbrowser.moc"
