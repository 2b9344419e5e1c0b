// The serial settings of a port reach the line: speed and stop bits as the line reports
// them back, data bits and parity as the program asks them of the terminal (a pseudo
// terminal always keeps 8 data bits without parity, so those are recorded by a preloaded
// tcsetattr() in the helper that opens the port). Settings no line can take are refused.
#include "peerprocess.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

class TestSerialSettings : public QObject
{
    Q_OBJECT

private slots:
    void settingsReachTheLine_data();
    void settingsReachTheLine();
};

void TestSerialSettings::settingsReachTheLine_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<uint>("speed"); // 0: the port must not open
    QTest::addColumn<uint>("cflag");
    QTest::addColumn<bool>("lineIgnores"); // the terminal reports success but keeps its settings

    QTest::newRow("8N1 19200") << 19200 << "N" << 8 << 1 << uint(B19200) << uint(CS8) << false;
    QTest::newRow("8E1 9600") << 9600 << "E" << 8 << 1 << uint(B9600) << uint(CS8 | PARENB) << false;
    QTest::newRow("8O1 115200") << 115200 << "O" << 8 << 1 << uint(B115200) << uint(CS8 | PARENB | PARODD) << false;
    QTest::newRow("7E2 19200") << 19200 << "E" << 7 << 2 << uint(B19200) << uint(CS7 | PARENB | CSTOPB) << false;
    QTest::newRow("7O1 9600") << 9600 << "O" << 7 << 1 << uint(B9600) << uint(CS7 | PARENB | PARODD) << false;
    QTest::newRow("8N2 115200") << 115200 << "N" << 8 << 2 << uint(B115200) << uint(CS8 | CSTOPB) << false;
    // Once a speed the line has no setting for fell back to 9600 without a word.
    QTest::newRow("speed 12345 refused") << 12345 << "N" << 8 << 1 << 0u << 0u << false;
    QTest::newRow("9 data bits refused") << 9600 << "N" << 9 << 1 << 0u << 0u << false;
    QTest::newRow("3 stop bits refused") << 9600 << "N" << 8 << 3 << 0u << 0u << false;
    QTest::newRow("line keeps its own settings") << 19200 << "N" << 8 << 1 << 0u << uint(CS8) << true;
}

void TestSerialSettings::settingsReachTheLine()
{
    QFETCH(int, baud);
    QFETCH(QString, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(uint, speed);
    QFETCH(uint, cflag);
    QFETCH(bool, lineIgnores);

    PtyPair pty;
    QVERIFY(pty.start());
    // Our own look at the line, opened before the port takes it for itself.
    const int watch = ::open(QFile::encodeName(pty.a()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    termios before{};
    QCOMPARE(tcgetattr(watch, &before), 0);

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("termios.log"));
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(POLVANE_TERMIOS_CAPTURE));
    env.insert(QStringLiteral("POLVANE_TERMIOS_LOG"), log);
    if (lineIgnores)
        env.insert(QStringLiteral("POLVANE_TERMIOS_IGNORE"), QStringLiteral("1"));
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(POLVANE_BIN_DIR "/serialline_open" POLVANE_EXE_SUFFIX),
                 {pty.a(), QString::number(baud), parity, QString::number(dataBits), QString::number(stopBits)});
    QVERIFY(helper.waitForStarted());
    const auto endHelper = qScopeGuard([&helper] {
        if (helper.state() == QProcess::NotRunning)
            return;
        helper.closeWriteChannel(); // the helper ends at the end of its input
        if (!helper.waitForFinished(10000))
            helper.kill();
    });
    while (!helper.canReadLine())
        QVERIFY2(helper.waitForReadyRead(10000), "the helper said nothing");
    const QString said = QString::fromLocal8Bit(helper.readLine()).trimmed();

    if (speed == 0) {
        QCOMPARE(said, QStringLiteral("failed: serial line '%1' does not take %2 baud, %3 data bits, parity %4, %5 stop bits")
                           .arg(pty.a())
                           .arg(baud)
                           .arg(dataBits)
                           .arg(parity)
                           .arg(stopBits));
        QVERIFY(lineIgnores || !QFile::exists(log)); // refused before the line was touched
        return;
    }
    QCOMPARE(said, QStringLiteral("opened"));
    termios line{};
    QCOMPARE(tcgetattr(watch, &line), 0);
    QCOMPARE(uint(cfgetospeed(&line)), speed);
    QCOMPARE(uint(cfgetispeed(&line)), speed);
    QCOMPARE(uint(line.c_cflag & CSTOPB), cflag & CSTOPB);

    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.exitCode(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> asked = file.readAll().trimmed().split('\n');
    // The settings on opening, then the line's own settings back on closing.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.first(), QStringLiteral("speed=%1 cflag=%2").arg(speed).arg(cflag, 0, 8).toLatin1());
    QVERIFY(asked.last().startsWith(QStringLiteral("speed=%1 ").arg(uint(cfgetospeed(&before))).toLatin1()));
    QCOMPARE(tcgetattr(watch, &line), 0);
    QCOMPARE(cfgetospeed(&line), cfgetospeed(&before));
}

QTEST_GUILESS_MAIN(TestSerialSettings)
#include "tst_serialsettings.moc"
