// What the device page makes of typed raw requests and of Report Slave ID replies,
// without a slave: the bytes a text sends (or why it sends none), the text and the
// identification word of a reply, and the template check on that word; and how a
// page's handle on the shared background task hands a test's result back.

#include "editors/devicetests.h"
#include "editors/livetest.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace devicetests;

class TestDeviceTests : public QObject
{
    Q_OBJECT

private slots:
    void hexRequest_data();
    void hexRequest();
    void reportIdReply_data();
    void reportIdReply();
    void resultLine();
    void liveTestResultGoesToItsStarter();
    void liveTestDropsResultOfLeftTest();
};

void TestDeviceTests::hexRequest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("errorPosition");
    QTest::addColumn<int>("errorLength");

    const QByteArray read = QByteArray::fromHex("010300000001");
    QTest::newRow("pairs") << "01 03 00 00 00 01" << read << -1 << 0;
    QTest::newRow("run together") << "0103 00000001" << read << -1 << 0;
    QTest::newRow("upper case, tabs, outer blanks") << "  0A\t0B " << QByteArray::fromHex("0a0b") << -1 << 0;
    // A character that is no digit is refused where it stands, never skipped.
    QTest::newRow("not a digit") << "01 03 0G" << QByteArray() << 7 << 1;
    QTest::newRow("0x prefix") << "0x01 03" << QByteArray() << 1 << 1;
    QTest::newRow("comma") << "01,03" << QByteArray() << 2 << 1;
    // Blanks only separate groups: the digits are read in pairs across them.
    QTest::newRow("single digits") << "0 1 0 3" << QByteArray::fromHex("0103") << -1 << 0;
    QTest::newRow("groups of three") << "010 300" << QByteArray::fromHex("010300") << -1 << 0;
    QTest::newRow("odd groups, even total") << "0 10 300 00 0001" << read << -1 << 0;
    // An odd number of digits in all leaves a digit without its pair: the whole text is
    // refused rather than a byte guessed.
    QTest::newRow("odd group") << "01 3 00" << QByteArray() << 0 << 7;
    QTest::newRow("odd at end") << "01 03 0" << QByteArray() << 0 << 7;
    QTest::newRow("odd long group") << "01 03000" << QByteArray() << 0 << 8;
    QTest::newRow("one digit") << "1" << QByteArray() << 0 << 1;
    QTest::newRow("empty") << "" << QByteArray() << 0 << 0;
    QTest::newRow("blanks only") << "   " << QByteArray() << 0 << 3;
    QTest::newRow("address only") << "01" << QByteArray() << 0 << 2;
    QTest::newRow("longest") << QString(QStringLiteral("01 10") + QStringLiteral(" 00").repeated(252))
                             << QByteArray::fromHex("0110") + QByteArray(252, '\0') << -1 << 0;
    QTest::newRow("too long") << QString(QStringLiteral("01 10") + QStringLiteral(" 00").repeated(253)) << QByteArray()
                              << 0 << 5 + 3 * 253;
}

void TestDeviceTests::hexRequest()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(int, errorPosition);
    QFETCH(int, errorLength);

    const HexRequest request = parseHexRequest(text);
    QCOMPARE(request.bytes, bytes);
    QCOMPARE(request.errorPosition, errorPosition);
    QCOMPARE(request.isValid(), errorPosition < 0);
    QCOMPARE(request.errorLength, errorLength);
    QCOMPARE(request.error.isEmpty(), errorPosition < 0);
    // The message names the place the user has to look at.
    if (errorPosition > 0)
        QVERIFY2(request.error.contains(QString::number(errorPosition + 1)), qPrintable(request.error));
}

void TestDeviceTests::reportIdReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasWord");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<bool>("fits");

    QByteArray model = QByteArray::fromHex("01ff") + "MODEL1 REV";
    model.resize(256, '\0');
    const QString modelText = QStringLiteral("\x01\xffMODEL1 REV");
    QTest::newRow("word in template") << model << modelText << true << "MODEL1" << "MODEL1-basic" << true;
    QTest::newRow("other template") << model << modelText << true << "MODEL1" << "VFX-22" << false;
    QTest::newRow("custom") << model << modelText << true << "MODEL1" << "custom" << true;
    QTest::newRow("case counts") << model << modelText << true << "MODEL1" << "model1" << false;
    // The run indicator 00 ends the text: only the slave id is left, nothing to check.
    QTest::newRow("run off") << QByteArray::fromHex("0100") + "MODEL1" << QStringLiteral("\x01") << false << QString()
                             << "VFX-22" << true;
    QTest::newRow("all zero") << QByteArray(256, '\0') << QString() << false << QString() << "VFX-22" << true;
    // A text starting with a blank has an empty word, which every template contains.
    QTest::newRow("leading blank") << QByteArray::fromHex("01ff") + " X" << QStringLiteral("\x01\xff X") << true
                                   << QString() << "VFX-22" << true;
}

void TestDeviceTests::reportIdReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    QFETCH(bool, hasWord);
    QFETCH(QString, word);
    QFETCH(QString, templateText);
    QFETCH(bool, fits);

    QCOMPARE(reportIdText(reply), text);
    QString found;
    QCOMPARE(identificationWord(text, &found), hasWord);
    QCOMPARE(found, word);
    if (hasWord)
        QCOMPARE(templateFits(templateText, found), fits);
}

void TestDeviceTests::resultLine()
{
    Outcome good;
    good.ok = true;
    good.responseTime = 12;
    QCOMPARE(resultText(good, QStringLiteral(".")),
             QStringLiteral("<p style=\"color: green;\">Success (processing time: 12ms).</p>"));
    Outcome bad;
    bad.failed = true;
    bad.stateText = QStringLiteral("Timeout error");
    bad.responseTime = 150;
    QCOMPARE(resultText(bad, QStringLiteral(".")), QStringLiteral("<p style=\"color: red;\">Failure (Timeout error).</p>"));
}

// Two pages share one task: the other page's start is refused while a test runs,
// and the outcome, typed, reaches only the page that started the test.
void TestDeviceTests::liveTestResultGoesToItsStarter()
{
    BackgroundTask task;
    LiveTest first;
    LiveTest second;
    first.setTask(&task);
    second.setTask(&task);
    QSignalSpy secondBusy(&second, &LiveTest::busyChanged);
    QSemaphore release;
    QList<Outcome> got;
    bool secondDone = false;
    QVERIFY(first.start(
        [&release] {
            release.acquire();
            Outcome outcome;
            outcome.ok = true;
            outcome.responseTime = 12;
            outcome.data = QByteArray::fromHex("11ff");
            return outcome;
        },
        [&got](const Outcome &outcome) { got.append(outcome); }));
    QVERIFY(first.isRunning());
    QVERIFY(second.isBusy());
    QVERIFY(!second.isRunning());
    QVERIFY(!second.start([] { return Outcome(); }, [&secondDone](const Outcome &) { secondDone = true; }));
    release.release();
    QTRY_VERIFY(!task.isBusy());
    QCOMPARE(got.size(), 1);
    QVERIFY(got.at(0).ok);
    QCOMPARE(got.at(0).responseTime, 12);
    QCOMPARE(got.at(0).data, QByteArray::fromHex("11ff"));
    QVERIFY(!first.isRunning());
    QVERIFY(!secondDone);
    // The other page saw the task busy and free again.
    QCOMPARE(secondBusy.count(), 2);
}

// A page that went away, or moved to another task, while its test ran gets no
// result: its done callback, which may use the page, is never called.
void TestDeviceTests::liveTestDropsResultOfLeftTest()
{
    BackgroundTask task;
    BackgroundTask other;
    QSemaphore release;
    int delivered = 0;
    const auto work = [&release] {
        release.acquire();
        return Outcome();
    };
    const auto done = [&delivered](const Outcome &) { ++delivered; };

    auto gone = std::make_unique<LiveTest>();
    gone->setTask(&task);
    QVERIFY(gone->start(work, done));
    gone.reset();
    release.release();
    task.waitForFinished();
    QCOMPARE(delivered, 0);

    LiveTest moved;
    moved.setTask(&task);
    QVERIFY(moved.start(work, done));
    moved.setTask(&other);
    QVERIFY(!moved.isRunning());
    release.release();
    task.waitForFinished();
    QCOMPARE(delivered, 0);

    // Its next test on the new task reports as usual.
    release.release();
    QVERIFY(moved.start(work, done));
    other.waitForFinished();
    QCOMPARE(delivered, 1);
}

QTEST_GUILESS_MAIN(TestDeviceTests)
#include "tst_devicetests.moc"
