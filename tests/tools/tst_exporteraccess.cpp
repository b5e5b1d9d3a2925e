/*
 * Exercises the exporter's access checks in process. WebConfig's parser is run against every
 * fixture file and against generated text that probes its size, node and depth limits. BasicAuth's
 * header parsing, its bcrypt check and its result cache are tested under a flood of wrong
 * passwords. AddressTally and addressGroup decide when failed logins are reported and how
 * addresses are grouped. Each slot builds its own objects, so no state passes between tests, and
 * the *_data slots feed rows to their namesakes through QFETCH. Times are explicit offsets from a
 * zero time point, so nothing depends on the wall clock.
 */
#include "addressgroup.h"
#include "addresstally.h"
#include "basicauth.h"
#include "bcrypthash.h"
#include "webconfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// QUILLRUN_TEST_DATA is a macro expanding to a string literal, joined to this one by literal
// concatenation at compile time.
const QString fixtures = QStringLiteral(QUILLRUN_TEST_DATA "/webconfig");

// Builds a config with one basic-auth user by parsing YAML text rather than setting fields, so the
// parser's own handling of the hash applies. On failure it only warns and returns whatever parse
// left behind, so callers check that users is not empty.
WebConfig withUser(const std::string &user, const QByteArray &hash)
{
    WebConfig config;
    std::string error;
    // For user prom the text is "basic_auth_users:\n  prom: '<hash>'\n", one quoted value under
    // the top key.
    const std::string text = "basic_auth_users:\n  " + user + ": '" + hash.toStdString() + "'\n";
    if (!WebConfig::parse(text, ".", config, error))
        qWarning("%s", error.c_str());
    return config;
}

} // namespace

// The web configuration and the credentials checked against it, in process:
// the parser against a fixture per case, the Authorization header, the
// password cache and the tally behind the failed-login lines.
class TestExporterAccess : public QObject
{
    Q_OBJECT

private slots:
    void fixtureFilesAreTakenOrRefused_data();
    void fixtureFilesAreTakenOrRefused();
    void unknownUserIsCheckedAtTheUsersCost();
    void fileOverTheLimitIsRefused();
    void treeIsBoundedInNodesAndDepth_data();
    void treeIsBoundedInNodesAndDepth();
    void authorizationHeaderIsParsed_data();
    void authorizationHeaderIsParsed();
    void passwordOverSeventyTwoBytesIsWrongThoughItsPrefixMatches();
    void floodOfWrongPasswordsKeepsTheScrapersEntry();
    void failuresAreReportedOnceAMinutePerAddress();
    void newAddressIsReportedPastTheAddressLimit();
    void addressesAreGroupedByTheirSixtyFourOrAlone_data();
    void addressesAreGroupedByTheirSixtyFourOrAlone();
};

void TestExporterAccess::fixtureFilesAreTakenOrRefused_data()
{
    QTest::addColumn<QString>("file");
    // Every *.yml in the fixture directory becomes a row named after the file. The count check
    // makes a missing or emptied directory fail instead of passing with no rows.
    const QStringList names = QDir(fixtures).entryList({QStringLiteral("*.yml")}, QDir::Files);
    QVERIFY(names.size() >= 10);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << QDir(fixtures).filePath(name);
}

// *.good.yml must be taken, *.bad.yml refused with the message its first
// line gives after "# expect: ".
void TestExporterAccess::fixtureFilesAreTakenOrRefused()
{
    QFETCH(QString, file);
    WebConfig config;
    std::string error;
    // encodeName gives the local 8-bit file name that the std::string API of load expects.
    const bool taken = WebConfig::load(QFile::encodeName(file).toStdString(), config, error);
    if (file.endsWith(QLatin1String(".good.yml"))) {
        QVERIFY2(taken, error.c_str());
        return;
    }
    // A fixture named neither .good.yml nor .bad.yml fails here, so a misnamed file cannot slip
    // through unchecked.
    QVERIFY(file.endsWith(QLatin1String(".bad.yml")));
    QFile text(file);
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray first = text.readLine().trimmed();
    QVERIFY2(first.startsWith("# expect: "), "a bad fixture names its message on line one");
    QVERIFY(!taken);
    // mid(10) drops the ten-character "# expect: " prefix. The rest only has to appear somewhere
    // within the error, not match it whole.
    QVERIFY2(QByteArray::fromStdString(error).contains(first.mid(10)), error.c_str());
    // The message names the file.
    QVERIFY2(QByteArray::fromStdString(error).startsWith(QFile::encodeName(file)), error.c_str());
}

void TestExporterAccess::unknownUserIsCheckedAtTheUsersCost()
{
    WebConfig config;
    std::string error;
    QVERIFY(WebConfig::load(QFile::encodeName(fixtures + "/users-one-cost.good.yml").toStdString(),
                            config, error));
    // Only two users are defined, yet a hash for unknown names exists. It is a full 60-character
    // bcrypt string whose prefix carries cost 12, the fixture users' cost. A name that is not
    // there therefore costs as much to check as one that is.
    QCOMPARE(config.users.size(), std::size_t(2));
    QCOMPARE(QByteArray::fromStdString(config.unknownUserHash.substr(0, 7)), QByteArray("$2b$12$"));
    QCOMPARE(config.unknownUserHash.size(), std::size_t(60));

    QCOMPARE(config.headers.size(), std::size_t(1));
    // The header value must come through byte for byte, keeping its tab and its multi-byte
    // characters.
    QCOMPARE(QByteArray::fromStdString(config.headers.front().second),
             QByteArray("tab\tand caf\xc3\xa9"));

    // Defaults that matter: forward-secret AEAD suites only, no TLS below 1.2,
    // no finite-field key exchange (its cost to the server is the client's
    // to choose).
    QVERIFY(WebConfig::load(QFile::encodeName(fixtures + "/tls-only.good.yml").toStdString(),
                            config, error));
    QVERIFY(config.tls);
    QCOMPARE(config.minVersion, int(WebConfig::Tls12));
    // Every suite in the colon-separated list must use ECDHE with GCM or ChaCha20-Poly1305. The
    // first that does not fails, with its own name as the message.
    for (const QByteArray &suite : QByteArray::fromStdString(config.cipherList).split(':'))
        QVERIFY2(suite.startsWith("ECDHE-")
                     && (suite.contains("-GCM-") || suite.contains("CHACHA20-POLY1305")),
                 suite.constData());
    // Exactly these groups, in this order; no finite-field group appears.
    QCOMPARE(QByteArray::fromStdString(config.groupList), QByteArray("X25519:P-256:P-384"));
}

void TestExporterAccess::fileOverTheLimitIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("web.yml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is exactly sizeLimit bytes long: "# " (2) plus sizeLimit - 3 x's plus "\n" (1). It
    // must load. The single byte appended below makes it sizeLimit + 1, which must be refused.
    QVERIFY(file.write("# " + QByteArray(int(WebConfig::sizeLimit) - 3, 'x') + "\n") > 0);
    file.close();
    WebConfig config;
    std::string error;
    QVERIFY2(WebConfig::load(QFile::encodeName(path).toStdString(), config, error), error.c_str());
    // Append reopens without truncating, so the content written above stays.
    QVERIFY(file.open(QIODevice::Append));
    QVERIFY(file.write("#") == 1);
    file.close();
    QVERIFY(!WebConfig::load(QFile::encodeName(path).toStdString(), config, error));
    // The refusal names the limit as 1024 KB.
    QVERIFY2(error.find("larger than 1024 KB") != std::string::npos, error.c_str());
}

void TestExporterAccess::treeIsBoundedInNodesAndDepth_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("message");
    const auto repeated = [](const QByteArray &item, int times) {
        QByteArray text;
        for (int i = 0; i < times; ++i)
            text += item;
        return text;
    };
    const int nodes = int(WebConfig::nodeLimit);
    const int depth = WebConfig::depthLimit;
    // About a megabyte of flow items must be refused for its node count, with the node message
    // rather than any other.
    QTest::newRow("a megabyte of flow items") << "basic_auth_users: [" + repeated("a,", 500000)
            + "a]\n" << QByteArray("holds more than 20000 keys and values");
    // nodeLimit repeated items plus one closing item: the sequence alone exceeds the limit,
    // whatever the two keys add.
    QTest::newRow("flow items just past the limit")
        << "tls_server_config:\n  curve_preferences: [" + repeated("X25519,", nodes) + "X25519]\n"
        << QByteArray("holds more than 20000 keys and values");
    QTest::newRow("block items past the limit") << "http_server_config:\n  headers:\n"
            + repeated("  - a\n", nodes) << QByteArray("holds more than 20000 keys and values");
    // Every *a alias of the one-item sequence counts toward the limit. Aliases cannot multiply the
    // tree past it.
    QTest::newRow("aliases past the limit") << "x: &a [b]\ny: [" + repeated("*a,", nodes) + "*a]\n"
                                            << QByteArray("holds more than 20000 keys and values");
    // depth brackets inside the top mapping reach depth + 1 levels, one more than the depth - 1
    // brackets of the accepted row further down.
    QTest::newRow("flow nesting past the limit") << "basic_auth_users: " + repeated("[", depth)
            + repeated("]", depth) + "\n" << QByteArray("nests deeper than 16 levels");
    // Nesting far past the limit is refused with the same depth message as the small overshoot.
    QTest::newRow("a megabyte of flow nesting") << "basic_auth_users: " + repeated("[", 300000)
            + repeated("]", 300000) + "\n" << QByteArray("nests deeper than 16 levels");
    QByteArray block = "basic_auth_users:\n";
    for (int i = 1; i <= depth; ++i)
        block += QByteArray(i, ' ') + "k:\n";
    QTest::newRow("block nesting past the limit")
        << block << QByteArray("nests deeper than 16 levels");
    // Taken: the most nodes a real file has, thousands of users, is far
    // below the limit, and a file of the deepest nesting allowed parses to
    // its own message.
    QByteArray users = "basic_auth_users:\n";
    // 5000 users of one key and one value each make about 10000 nodes, well under the 20000 that
    // the node message gives.
    for (int i = 0; i < 5000; ++i)
        users += "  user" + QByteArray::number(i)
            + ": $2b$04$rHlpTYfmrgolOpscYMlWiu7EI8VvFkBf/x1ha63gLVqyCBaED5twC\n";
    QTest::newRow("five thousand users") << users << QByteArray();
    // depth - 1 brackets plus the top mapping sit exactly at the limit. Parsing passes the depth
    // check and fails later on the value's type, which proves the tree was taken.
    QTest::newRow("nesting at the limit")
        << "basic_auth_users: " + repeated("[", depth - 1) + repeated("]", depth - 1) + "\n"
        << QByteArray("basic_auth_users wants user names");
}

void TestExporterAccess::treeIsBoundedInNodesAndDepth()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, message);
    WebConfig config;
    std::string error;
    const bool taken = WebConfig::parse(text.toStdString(), ".", config, error);
    // An empty message marks the one row that must be accepted. The user count below ties that
    // branch to the five-thousand-users row.
    if (message.isEmpty()) {
        QVERIFY2(taken, error.c_str());
        QCOMPARE(config.users.size(), std::size_t(5000));
        return;
    }
    QVERIFY(!taken);
    QVERIFY2(QByteArray::fromStdString(error).contains(message), error.c_str());
}

void TestExporterAccess::authorizationHeaderIsParsed_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");

    // Base64 of "prom:s3cret", shared by the rows that need well-formed credentials.
    const QByteArray promSecret = QByteArray("prom:s3cret").toBase64();
    QTest::newRow("plain") << "Basic " + promSecret << true << QByteArray("prom")
                           << QByteArray("s3cret");
    // The scheme name is matched without regard to case. Runs of spaces after it and trailing
    // spaces are accepted.
    QTest::newRow("scheme in any case, spaces around")
        << "bAsIc   " + promSecret + "  " << true << QByteArray("prom") << QByteArray("s3cret");
    // The decoded text splits at its first colon only: "a:b:c" gives user a and password b:c.
    QTest::newRow("colon in the password") << "Basic " + QByteArray("a:b:c").toBase64() << true
                                           << QByteArray("a") << QByteArray("b:c");
    // A lone colon parses as valid, with an empty user and an empty password.
    QTest::newRow("empty user and password")
        << "Basic " + QByteArray(":").toBase64() << true << QByteArray() << QByteArray();
    QTest::newRow("no colon") << "Basic " + QByteArray("prom").toBase64() << false << QByteArray()
                              << QByteArray();
    QTest::newRow("other scheme") << "Bearer " + promSecret << false << QByteArray()
                                  << QByteArray();
    QTest::newRow("scheme alone") << QByteArray("Basic") << false << QByteArray() << QByteArray();
    // Dropping the final '=' leaves a length that is not a multiple of four. Unpadded base64 is
    // refused.
    QTest::newRow("missing padding") << "Basic " + promSecret.left(promSecret.size() - 1) << false
                                     << QByteArray() << QByteArray();
    // YQ== is valid on its own, but any data after the padding makes the whole value invalid.
    QTest::newRow("padding inside")
        << QByteArray("Basic YQ==YWFh") << false << QByteArray() << QByteArray();
    // '-' and '_' belong to the URL-safe alphabet, not the standard one, so the value is refused.
    QTest::newRow("base64url alphabet")
        << QByteArray("Basic YTpi-_8=") << false << QByteArray() << QByteArray();
}

void TestExporterAccess::authorizationHeaderIsParsed()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, valid);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    // parseHeader returns an optional. The user and password are read only when it holds a value.
    const auto credentials = BasicAuth::parseHeader(header.toStdString());
    QCOMPARE(credentials.has_value(), valid);
    if (valid) {
        QCOMPARE(QByteArray::fromStdString(credentials->user), user);
        QCOMPARE(QByteArray::fromStdString(credentials->password), password);
    }
}

// bcrypt reads 72 bytes: a longer password whose first 72 are right would
// otherwise be let in.
void TestExporterAccess::passwordOverSeventyTwoBytesIsWrongThoughItsPrefixMatches()
{
    // Exactly 72 bytes, the most that bcrypt reads.
    const QByteArray password(72, 'p');
    const WebConfig config = withUser("prom", bcrypt(password));
    QVERIFY(!config.users.empty());
    BasicAuth auth;
    QVERIFY(auth.verify({"prom", password.toStdString()}, config));
    QVERIFY(!auth.verify({"prom", (password + "extra").toStdString()}, config));
    QVERIFY(!auth.verify({"nobody", password.toStdString()}, config));
    // The accepted check was cached. cached answers true for it; false would mean a cached
    // refusal, and an empty optional no entry at all.
    QCOMPARE(auth.cached({"prom", password.toStdString()}, config), std::optional<bool>(true));
}

// A scraper's entry survives any number of new wrong passwords, even when
// it is not used while they come (a scrape every 15 s, a flood of cost 4
// fills thousands of places meanwhile); among the failures, the one in use
// stays and the idle one goes; the cache stays within its bound. (Passwords
// over 72 bytes are refused without bcrypt, yet cached like any other: that
// keeps this quick.)
void TestExporterAccess::floodOfWrongPasswordsKeepsTheScrapersEntry()
{
    const WebConfig config = withUser("prom", bcrypt("s3cret"));
    BasicAuth auth;
    const BasicAuth::Credentials scraper {"prom", "s3cret"};
    QVERIFY(auth.verify(scraper, config));
    // These 80-byte passwords are over 72 bytes and are refused without bcrypt. idle is checked
    // once and never touched again; repeated is queried through cached every 512 rounds.
    const BasicAuth::Credentials idle {"prom", std::string(80, 'i')};
    const BasicAuth::Credentials repeated {"prom", std::string(80, 'r')};
    QVERIFY(!auth.verify(idle, config));
    QVERIFY(!auth.verify(repeated, config));
    // Three times cacheLimit distinct wrong passwords, enough to fill the cache three times over.
    for (int i = 0; i < 3 * int(BasicAuth::cacheLimit); ++i) {
        QVERIFY(!auth.verify({"prom", std::string(80, 'x') + std::to_string(i)}, config));
        if (i % 512 == 0)
            QCOMPARE(auth.cached(repeated, config), std::optional<bool>(false));
        // The cache may hold at most one entry above cacheLimit at any point during the flood.
        QVERIFY(auth.cacheSize() <= BasicAuth::cacheLimit + 1);
    }
    QCOMPARE(auth.cached(scraper, config), std::optional<bool>(true));
    // repeated is touched only through cached, and it stays. A lookup therefore counts as use for
    // eviction.
    QCOMPARE(auth.cached(repeated, config), std::optional<bool>(false));
    // An empty optional, not false: idle's failure was evicted rather than kept.
    QCOMPARE(auth.cached(idle, config), std::optional<bool>());
    // Most of the failures are still there: they were not cleared whole.
    QVERIFY(auth.cacheSize() >= BasicAuth::cacheLimit / 2);
}

void TestExporterAccess::failuresAreReportedOnceAMinutePerAddress()
{
    AddressTally tally;
    // A default-constructed time_point is the clock's epoch. Only offsets from it matter.
    const AddressTally::Clock::time_point start {};
    const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
    // An address's first failure is reported at once; 1 counts just that failure.
    QCOMPARE(tally.count("127.0.0.9", at(0)), std::uint64_t(1));
    // The next 36 failures fall within the same minute and are held. 0 means no line is written
    // now.
    for (int i = 1; i <= 36; ++i)
        QCOMPARE(tally.count("127.0.0.9", at(i)), std::uint64_t(0));
    // Another address has its own minute.
    QCOMPARE(tally.count("127.0.0.8", at(30)), std::uint64_t(1));
    // At 60 s the minute since the last report has passed. One line covers the 36 held failures
    // plus this one: 37.
    QCOMPARE(tally.count("127.0.0.9", at(60)), std::uint64_t(37));
    // The report at 60 starts a new minute, so a failure at 61 is held again.
    QCOMPARE(tally.count("127.0.0.9", at(61)), std::uint64_t(0));
    QCOMPARE(tally.count("127.0.0.8", at(61)), std::uint64_t(0));
    // The other address's minute started at 30. The failure at 61 was held, so at 90 it reports
    // that one plus this one: 2.
    QCOMPARE(tally.count("127.0.0.8", at(90)), std::uint64_t(2));
    // total counts every failure, reported or held: 37 for the first address at 0–36, then 30, 60,
    // 61, 61 and 90, one each, making 42.
    QCOMPARE(tally.total(), std::uint64_t(1 + 36 + 1 + 1 + 1 + 1 + 1));
    // What the order of password checks asks: an event since a moment.
    QVERIFY(tally.seenSince("127.0.0.8", at(90)));
    QVERIFY(!tally.seenSince("127.0.0.8", at(91)));
    QVERIFY(!tally.seenSince("127.0.0.7", start));
}

// Thousands of addresses failing within one minute must not silence the
// next: it is reported at once, in the place of the one seen least
// recently, while an address that keeps failing stays held and quiet.
void TestExporterAccess::newAddressIsReportedPastTheAddressLimit()
{
    AddressTally tally;
    const AddressTally::Clock::time_point start {};
    const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
    // Maps each index to its own dotted address string, so every flood entry is a new address.
    const auto flooder = [](std::size_t i) {
        return "10.0." + std::to_string(i / 256) + '.' + std::to_string(i % 256);
    };
    QCOMPARE(tally.count("192.0.2.7", at(0)), std::uint64_t(1));
    // Twice addressLimit new addresses fail within the same second. Each is reported at once, even
    // after the tally is full.
    for (std::size_t i = 0; i < 2 * AddressTally::addressLimit; ++i) {
        QCOMPARE(tally.count(flooder(i), at(1)), std::uint64_t(1));
        // Every 1000 flood entries, the first address fails again. Being touched keeps it recent
        // enough not to be evicted, and it stays held, answering 0.
        if (i % 1000 == 0)
            QCOMPARE(tally.count("192.0.2.7", at(2)), std::uint64_t(0));
    }
    // A new address after the flood is still reported at once, and its second failure is held.
    QCOMPARE(tally.count("198.51.100.1", at(3)), std::uint64_t(1));
    QCOMPARE(tally.count("198.51.100.1", at(4)), std::uint64_t(0));
    // Still held: its failures since the first line come in one line.
    QCOMPARE(tally.count("192.0.2.7", at(60)),
             std::uint64_t(2 * AddressTally::addressLimit / 1000 + 2));
    // The oldest of the flood went first; the newest are held.
    QCOMPARE(tally.count(flooder(2 * AddressTally::addressLimit - 1), at(30)), std::uint64_t(0));
    // The oldest flood entry was evicted to make room. At 30 it is new again and reported.
    QCOMPARE(tally.count(flooder(0), at(30)), std::uint64_t(1));
}

void TestExporterAccess::addressesAreGroupedByTheirSixtyFourOrAlone_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("group");
    QTest::newRow("IPv4 alone") << QByteArray("192.0.2.7") << QByteArray("192.0.2.7");
    // An IPv6 address is grouped by its first 64 bits, written in compressed form with a /64
    // suffix.
    QTest::newRow("IPv6 by its /64")
        << QByteArray("2001:db8:1:2:aaaa:bbbb:cccc:dddd") << QByteArray("2001:db8:1:2::/64");
    QTest::newRow("another host in the same /64")
        << QByteArray("2001:db8:1:2::1") << QByteArray("2001:db8:1:2::/64");
    QTest::newRow("the next /64") << QByteArray("2001:db8:1:3::1")
                                  << QByteArray("2001:db8:1:3::/64");
    QTest::newRow("IPv6 loopback") << QByteArray("::1") << QByteArray("::/64");
    // An IPv4-mapped IPv6 address groups like the plain IPv4 address it carries. An IPv4 address
    // is its own group.
    QTest::newRow("IPv4-mapped counts as IPv4")
        << QByteArray("::ffff:192.0.2.7") << QByteArray("192.0.2.7");
    // Text that does not parse as an address is returned unchanged.
    QTest::newRow("not an address") << QByteArray("local") << QByteArray("local");
}

void TestExporterAccess::addressesAreGroupedByTheirSixtyFourOrAlone()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, group);
    QCOMPARE(QByteArray::fromStdString(addressGroup(address.toStdString())), group);
}

// QTEST_GUILESS_MAIN supplies a main that runs the tests under a QCoreApplication. The moc include
// is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestExporterAccess)
#include "tst_exporteraccess.moc"
