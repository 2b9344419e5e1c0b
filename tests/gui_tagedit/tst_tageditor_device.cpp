// The tag page's test reads and writes against real slaves (pymodbus, and our
// simulator for a slave that stays silent): every data type in three bases, the
// values a write refuses, the invalid address, a test that is running, and
// repeated reads feeding the trend.
#include "modbusiofixture.h"

#include "modbus/portlink.h"
#include "modbus/tagexchange.h"
#include "tagedit/tageditor.h"
#include "tagedit/tagtrend.h"
#include "tagedit/unibaseinput.h"

#include "frame/appsettings.h"
#include "models/servermodel.h"
#include "modbusext/modbusext.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace modbusio;

namespace {

using Registers = QList<quint16>;

// A row of n binary ones for the expected texts, where negative and large numbers fill up to 64
// digits. ones(63) followed by 0 is the pattern of -2.
QString ones(int n)
{
    return QString(n, QLatin1Char('1'));
}

} // namespace

class TestTagEditorDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs before each test function and each data row. The logging mode is static and so shared
    // by all tags; setting it again gives every row the same start.
    void init() { Tag::setLoggingMode(0); }
    void testRead_data();
    void testRead();
    void testWrite_data();
    void testWrite();
    void refusedWrite_data();
    void refusedWrite();
    void invalidAddress();
    void runningTest();
    void repeatedReadsFeedTrend();
    void treeChangeWaitsForTest_data();
    void treeChangeWaitsForTest();

private:
    // Points the tree's port at one of the two pymodbus slaves. Within this class the name hides
    // QObject::connect, so a signal connection added here has to be written with its class name.
    void connect(Tree &tree, bool tcp);
    void show(TagEditor &editor);
    bool finish(TagEditor &editor);
    template <typename T>
    T *child(TagEditor &editor, const char *name) { return editor.findChild<T *>(QLatin1String(name)); }

    QTemporaryDir m_home;
    Slave m_tcp;
    Slave m_rtu;
    Slave m_silent;
};

void TestTagEditorDevice::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
    // Registers 0 to 6, 7 to 12 and 120 to 121, and coils 2 and 3. Both slaves get the same
    // tables, so each read row can run over TCP and over the serial line with the same expected
    // text.
    const QStringList tables{
        QStringLiteral("--hr"), QStringLiteral("0=0x1234,0x5678,0xFFFF,0x00F0,0x8000,0x4049,0x0FDB"),
        QStringLiteral("--hr"), QStringLiteral("7=0x4009,0x21FB,0x5444,0x2D18,0xFFFF,0xFFFE"),
        QStringLiteral("--hr"), QStringLiteral("120=7,7"),
        QStringLiteral("--co"), QStringLiteral("2=1,0"),
    };
    QVERIFY2(m_tcp.startPymodbus(true, tables), qPrintable(m_tcp.errorOutput()));
    QVERIFY2(m_rtu.startPymodbus(false, tables), qPrintable(m_rtu.errorOutput()));
    listSerialLine(m_rtu.line());
    // This slave leaves requests unanswered, which keeps a test running until the response
    // timeout. Tests that need a running exchange read address 2 from it.
    QVERIFY2(m_silent.startSim(true, {QStringLiteral("--set"), QStringLiteral("hr 0 = 1 2 3"),
                                      QStringLiteral("--fault"), QStringLiteral("silence@addr=2")}),
             qPrintable(m_silent.errorOutput()));
}

void TestTagEditorDevice::cleanupTestCase()
{
    m_tcp.stop();
    m_rtu.stop();
    m_silent.stop();
    ServerModel::destroyInstance();
    AppSettings::destroyInstance();
}

void TestTagEditorDevice::connect(Tree &tree, bool tcp)
{
    if (tcp)
        tree.useTcp(m_tcp.tcpPort());
    else
        tree.useRtu(m_rtu.line());
    // Well below the 10 seconds that finish() waits, so a lost answer shows up as a timeout on the
    // tag and not as a test that does not end.
    tree.port->setResponseTimeout(2000);
}

// Shows the page and waits until it is on screen. A failed check returns from this helper only,
// and the calling test goes on.
void TestTagEditorDevice::show(TagEditor &editor)
{
    // Fractions are typed with a full stop whatever the machine's locale.
    child<UniBaseInput>(editor, "writeEdit")->setDecimalSeparator(QStringLiteral("."));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
}

// Waits for the running test to end and its result to be shown.
bool TestTagEditorDevice::finish(TagEditor &editor)
{
    // qWaitFor keeps handling events, which the page needs in order to learn that its test thread
    // has ended; a plain blocking wait would not let that through. Returns false after 10 seconds.
    return QTest::qWaitFor([&editor] { return !editor.isTesting(); }, 10000);
}

// The expected text gives the value in decimal, hexadecimal and binary. Integers show their value
// in all three, floating-point types show their bit pattern in the last two.
void TestTagEditorDevice::testRead_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");

    for (const bool tcp : {true, false}) {
        const char *t = tcp ? "tcp" : "rtu";
        auto row = [t](const char *name) -> QTestData & { return QTest::addRow("%s %s", t, name); };
        row("bit") << tcp << int(Tag::DeviceBit) << "2" << "1 / 0x1 / 1b";
        // Register 2 holds 0xFFFF, which is -1 as int16. The negative value is widened to 64 bits
        // before it is shown, hence 16 hexadecimal digits and 64 ones.
        row("int16") << tcp << int(Tag::DeviceInt16) << "2" << "-1 / 0xffffffffffffffff / " + ones(64) + "b";
        row("uint16") << tcp << int(Tag::DeviceUInt16) << "0x3" << "240 / 0xf0 / 11110000b";
        // High word first: 0x1234 from register 0 and 0x5678 from register 1 make 0x12345678,
        // which is 305419896.
        row("int32") << tcp << int(Tag::DeviceInt32) << "0"
                     << "305419896 / 0x12345678 / 10010001101000101011001111000b";
        // 0Bh is register 11. It holds 0xFFFF and the next one 0xFFFE; as an unsigned type this
        // stays positive and is shown with 32 digits, without widening.
        row("uint32") << tcp << int(Tag::DeviceUInt32) << "0Bh"
                      << "4294967294 / 0xfffffffe / " + ones(31) + "0b";
        // Registers 5 and 6 hold 0x4049 and 0x0FDB, the single precision pattern of pi. The
        // decimal part has just as many digits as are needed to get that float back.
        row("float32") << tcp << int(Tag::DeviceFloat32) << "5"
                       << "3.1415927 / 0x40490fdb / 1000000010010010000111111011011b";
        row("float64") << tcp << int(Tag::DeviceFloat64) << "7"
                       << "3.141592653589793 / 0x400921fb54442d18 / "
                          "100000000001001001000011111101101010100010001000010110100011000b";
    }
}

void TestTagEditorDevice::testRead()
{
    QFETCH(bool, tcp);
    QFETCH(int, type);
    QFETCH(QString, address);
    QFETCH(QString, shown);

    Tree tree;
    connect(tree, tcp);
    // Coils are read with function 1 and registers with function 3, so the bit row needs its own.
    Tag *tag = tree.addTag(QStringLiteral("T"), type, address, type == Tag::DeviceBit ? 1 : 3);
    TagEditor editor;
    show(editor);
    editor.setItem(tag);
    auto *log = child<QPlainTextEdit>(editor, "modbusLogTextEdit");

    // The click only starts the exchange, which runs in a thread of its own. The result may be
    // checked once finish() has returned.
    QTest::mouseClick(child<QPushButton>(editor, "readButton"), Qt::LeftButton);
    QVERIFY(finish(editor));
    QVERIFY2(tag->state() == ServerItem::StateOk, qPrintable(tag->stateText()));
    QCOMPARE(child<QLineEdit>(editor, "readEdit")->text(), shown);
    QCOMPARE(child<QLineEdit>(editor, "readEdit")->cursorPosition(), 0);
    QVERIFY(child<QLabel>(editor, "resultLabel")->text().startsWith(
        QStringLiteral("<p style=\"color: green;\">Success (processing time: ")));
    // The exchange's lines reach the page from the test's thread.
    QTRY_COMPARE(log->document()->blockCount(), 2);
    QVERIFY(log->toPlainText().contains(QStringLiteral(" TX(")));
    QVERIFY(log->toPlainText().contains(QStringLiteral(" RX(")));
    QTRY_COMPARE(editor.trend()->samples().size(), 1);
}

// Each row types a text, then names the registers the slave must hold and the text the page must
// show. Types share addresses between their rows, so a later row overwrites what an earlier one
// left.
void TestTagEditorDevice::testWrite_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("input");
    QTest::addColumn<Registers>("expected");
    QTest::addColumn<QString>("shown");

    for (const bool tcp : {true, false}) {
        const char *t = tcp ? "tcp" : "rtu";
        auto row = [t](const char *name) -> QTestData & { return QTest::addRow("%s %s", t, name); };
        row("bit") << tcp << int(Tag::DeviceBit) << 60 << "1" << Registers{1} << "1 / 0x1 / 1b";
        // The suffix decides the base: b makes 101 binary, which is 5, and H in the next row makes
        // 1F hexadecimal, which is 31.
        row("uint16 101b") << tcp << int(Tag::DeviceUInt16) << 100 << "101b" << Registers{5} << "5 / 0x5 / 101b";
        row("uint16 1FH") << tcp << int(Tag::DeviceUInt16) << 100 << "1FH" << Registers{31} << "31 / 0x1f / 11111b";
        // -2 goes out as the 16-bit pattern 0xFFFE, while the page shows it widened to 64 bits.
        row("int16 -2") << tcp << int(Tag::DeviceInt16) << 101 << "-2" << Registers{0xFFFE}
                        << "-2 / 0xfffffffffffffffe / " + ones(63) + "0b";
        row("int32 0x12345678") << tcp << int(Tag::DeviceInt32) << 102 << "0x12345678" << Registers{0x1234, 0x5678}
                                << "305419896 / 0x12345678 / 10010001101000101011001111000b";
        row("uint32") << tcp << int(Tag::DeviceUInt32) << 104 << "4294967294" << Registers{0xFFFF, 0xFFFE}
                      << "4294967294 / 0xfffffffe / " + ones(31) + "0b";
        // For a floating-point type, hexadecimal input is taken as the bit pattern and not as a
        // number: 3F800000h is stored as it stands and means 1.0.
        row("float32 pattern") << tcp << int(Tag::DeviceFloat32) << 106 << "3F800000h" << Registers{0x3F80, 0}
                               << "1 / 0x3f800000 / 111111100000000000000000000000b";
        // 0x3FB00000 has the exponent of 1 and a fraction of 0x300000 / 0x800000 = 0.375, which
        // gives 1.375. The lower case digits are accepted as well.
        row("float32 3fb00000h") << tcp << int(Tag::DeviceFloat32) << 106 << "3fb00000h"
                                 << Registers{0x3FB0, 0} << "1.375 / 0x3fb00000 / 111111101100000000000000000000b";
        // Decimal input is converted by value: 1.5 becomes the pattern 0x3FC00000, sent as 0x3FC0
        // and 0x0000.
        row("float32 decimal") << tcp << int(Tag::DeviceFloat32) << 106 << "1.5" << Registers{0x3FC0, 0}
                               << "1.5 / 0x3fc00000 / 111111110000000000000000000000b";
        // Double precision all the way: through a 32-bit float 0.1 would arrive as
        // 3FB9 9999 A000 0000.
        row("float64 0.1") << tcp << int(Tag::DeviceFloat64) << 110 << "0.1"
                           << Registers{0x3FB9, 0x9999, 0x9999, 0x999A}
                           << "0.1 / 0x3fb999999999999a / "
                              "11111110111001100110011001100110011001100110011001100110011010b";
        row("float64 pattern") << tcp << int(Tag::DeviceFloat64) << 110 << "400921FB54442D18h"
                               << Registers{0x4009, 0x21FB, 0x5444, 0x2D18}
                               << "3.141592653589793 / 0x400921fb54442d18 / "
                                  "100000000001001001000011111101101010100010001000010110100011000b";
    }
}

void TestTagEditorDevice::testWrite()
{
    QFETCH(bool, tcp);
    QFETCH(int, type);
    QFETCH(int, address);
    QFETCH(QString, input);
    QFETCH(Registers, expected);
    QFETCH(QString, shown);

    Tree tree;
    connect(tree, tcp);
    Tag *tag = tree.addTag(QStringLiteral("T"), type, QString::number(address));
    TagEditor editor;
    show(editor);
    editor.setItem(tag);
    auto *writeEdit = child<QLineEdit>(editor, "writeEdit");
    writeEdit->setFocus();
    QTest::keyClicks(writeEdit, input);
    // The field checks its input while it is typed. This makes sure that no character was
    // swallowed, since otherwise a different value would be written.
    QCOMPARE(writeEdit->text(), input);
    QTest::mouseClick(child<QPushButton>(editor, "writeButton"), Qt::LeftButton);
    QVERIFY(finish(editor));
    QVERIFY2(tag->state() == ServerItem::StateOk, qPrintable(tag->stateText()));
    QCOMPARE(child<QLineEdit>(editor, "readEdit")->text(), shown);

    // What the slave holds now, read past the tag's own code.
    modbus_t *ctx = PortLink::of(tree.port).connection();
    QVERIFY(ctx);
    Registers actual(expected.size());
    if (type == Tag::DeviceBit) {
        // A start value that is neither 0 nor 1, so a call that leaves the byte untouched cannot
        // pass for a coil that was read.
        uint8_t bit = 0xAA;
        QCOMPARE(modbusext::modbus_read_bits(ctx, address, 1, &bit), 1);
        actual[0] = bit;
    } else {
        // The call fills the list's own buffer, which was sized before, and returns the number of
        // registers read.
        QCOMPARE(modbusext::modbus_read_registers(ctx, address, int(expected.size()), actual.data()),
                 int(expected.size()));
    }
    QCOMPARE(actual, expected);
}

// The rows lie outside the type: a sign on an unsigned type, 70000 above 65535, 40000 above 32767,
// a fraction for an integer, a prefix without digits, no text, and a bit that is neither 0 nor 1.
void TestTagEditorDevice::refusedWrite_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("input");
    QTest::newRow("negative uint16") << int(Tag::DeviceUInt16) << "-5";
    QTest::newRow("uint16 out of range") << int(Tag::DeviceUInt16) << "70000";
    QTest::newRow("int16 out of range") << int(Tag::DeviceInt16) << "40000";
    QTest::newRow("int16 fraction") << int(Tag::DeviceInt16) << "2.5";
    QTest::newRow("incomplete") << int(Tag::DeviceInt16) << "0x";
    QTest::newRow("empty") << int(Tag::DeviceUInt16) << "";
    QTest::newRow("uint32 negative") << int(Tag::DeviceUInt32) << "-1";
    QTest::newRow("bit 2") << int(Tag::DeviceBit) << "2";
}

// Text that gives no value of the type is refused: nothing reaches the device, and
// the page says why.
void TestTagEditorDevice::refusedWrite()
{
    QFETCH(int, type);
    QFETCH(QString, input);

    Tree tree;
    connect(tree, true);
    Tag *tag = tree.addTag(QStringLiteral("T"), type, QStringLiteral("120"));
    TagEditor editor;
    show(editor);
    editor.setItem(tag);
    auto *writeEdit = child<QLineEdit>(editor, "writeEdit");
    writeEdit->setFocus();
    QTest::keyClicks(writeEdit, input);
    QTest::mouseClick(child<QPushButton>(editor, "writeButton"), Qt::LeftButton);
    // Checked right after the click, without waiting: the refusal happens in the click itself and
    // no test thread is started.
    QVERIFY(!editor.isTesting());
    QVERIFY(finish(editor));
    QVERIFY(child<QLabel>(editor, "resultLabel")->text().contains(QStringLiteral("color: red")));
    // The reason for the refusal is given as the tool tip of the input field.
    QVERIFY(!writeEdit->toolTip().isEmpty());
    // No message line and a port that is still closed show together that no request was made.
    QVERIFY(tag->messageLines().isEmpty());
    QVERIFY(!tree.port->isOpen());

    Tag *check = tree.addTag(QStringLiteral("C"), Tag::DeviceInt32, QStringLiteral("120"));
    // Registers 120 and 121 were loaded with 7 each and are read as one int32, so a write to
    // either of them would change 0x00070007.
    QCOMPARE(TagExchange::read(check), QVariant(0x00070007));
}

void TestTagEditorDevice::invalidAddress()
{
    Tree tree;
    connect(tree, true);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt16, QStringLiteral("0"));
    TagEditor editor;
    show(editor);
    editor.setItem(tag);
    auto *address = child<QLineEdit>(editor, "regAddressInput");
    address->setFocus();
    address->selectAll();
    // Typed key by key over a valid address. The tag takes the text as it stands after each key,
    // so it ends up with an invalid address even without Return.
    QTest::keyClicks(address, QStringLiteral("AF"));
    QCOMPARE(tag->addressText(), QStringLiteral("AF"));
    QVERIFY(!tag->hasValidAddress());

    QTest::mouseClick(child<QPushButton>(editor, "readButton"), Qt::LeftButton);
    QVERIFY(finish(editor));
    // Unlike a refused value, this runs as a test and fails there: the tag reports the
    // configuration error and the page puts its state text into the result line.
    QCOMPARE(child<QLabel>(editor, "resultLabel")->text(),
             QStringLiteral("<p style=\"color: red;\">Failure (Config error(invalid address 'AF'))</p>"));
    QCOMPARE(child<QLineEdit>(editor, "readEdit")->text(), QString());
    QVERIFY(!tree.port->isOpen());
}

void TestTagEditorDevice::runningTest()
{
    Tree tree;
    tree.useTcp(m_silent.tcpPort());
    // Long enough for the checks of the busy state below, which have to be through before the
    // slave's silence ends the read.
    tree.port->setResponseTimeout(1500);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt16, QStringLiteral("2"));
    TagEditor editor;
    show(editor);
    editor.setItem(tag);
    auto *readButton = child<QPushButton>(editor, "readButton");

    QTest::mouseClick(readButton, Qt::LeftButton);
    QVERIFY(editor.isTesting());
    // Busy: shown, the buttons and the fields wait, a second start is refused.
    QVERIFY(!readButton->isEnabled());
    QVERIFY(!child<QPushButton>(editor, "writeButton")->isEnabled());
    QVERIFY(!child<QLineEdit>(editor, "nameEdit")->isEnabled());
    QVERIFY(child<QLabel>(editor, "resultLabel")->text().contains(QStringLiteral("gray")));
    // A disabled button ignores mouse clicks, so the slot is called directly to reach the page's
    // own check against a second start.
    QVERIFY(QMetaObject::invokeMethod(&editor, "on_readButton_clicked"));
    QVERIFY(editor.isTesting());

    QVERIFY(finish(editor));
    QCOMPARE(child<QLabel>(editor, "resultLabel")->text(),
             QStringLiteral("<p style=\"color: red;\">Failure (Timeout error)</p>"));
    QVERIFY(readButton->isEnabled());
    QVERIFY(child<QLineEdit>(editor, "nameEdit")->isEnabled());
    // One request went out; the failed read is a gap in the trend.
    QCOMPARE(tag->messageLines().filter(QStringLiteral(" TX(")).size(), 1);
    QTRY_COMPARE(editor.trend()->samples().size(), 1);
    QVERIFY(!editor.trend()->samples().constFirst().good);

    // Run mode disables the page: a test still running is waited for first.
    QTest::mouseClick(readButton, Qt::LeftButton);
    QVERIFY(editor.isTesting());
    // This call does not return before the running read has ended, so the page is idle on the very
    // next line. Had it returned earlier, the test thread could still be using the port when run
    // mode takes over.
    editor.setEnabled(false);
    QVERIFY(!editor.isTesting());
    // The second request is the one that was waited for: it did go out and was not dropped.
    QCOMPARE(tag->messageLines().filter(QStringLiteral(" TX(")).size(), 2);
}

void TestTagEditorDevice::repeatedReadsFeedTrend()
{
    Tree tree;
    connect(tree, true);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("3"));
    // A read every 100 ms fills the trend quickly; three samples are enough to show that the reads
    // repeat by themselves.
    tag->setPeriod(100);
    TagEditor editor;
    show(editor);
    editor.setItem(tag);
    auto *repeat = child<QCheckBox>(editor, "repeatCheckBox");

    repeat->setChecked(true);
    // The fields stay locked for the whole repetition, also between two reads, so the tag cannot
    // be changed under a read that is about to start.
    QVERIFY(!child<QLineEdit>(editor, "nameEdit")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(editor.trend()->samples().size() >= 3, 10000);
    for (const TagTrend::Sample &s : editor.trend()->samples()) {
        QVERIFY(s.good);
        // Register 3 holds 0x00F0, which is 240.
        QCOMPARE(s.value, 240.0);
    }
    repeat->setChecked(false);
    // Unchecking starts no further read, but one may still be under way, so its end is awaited
    // before the fields are checked.
    QVERIFY(finish(editor));
    QVERIFY(child<QLineEdit>(editor, "nameEdit")->isEnabled());

    // Another tag shown, or run mode, ends the repetition.
    repeat->setChecked(true);
    Tag *other = tree.addTag(QStringLiteral("U"), Tag::DeviceUInt16, QStringLiteral("3"));
    editor.setItem(other);
    // Showing another tag unchecks the box at once. Otherwise the repetition would go on with a
    // tag the user did not choose for it.
    QVERIFY(!repeat->isChecked());
    QVERIFY(finish(editor));
    QVERIFY(child<QLineEdit>(editor, "nameEdit")->isEnabled());
    repeat->setChecked(true);
    editor.setEnabled(false);
    QVERIFY(!repeat->isChecked());
    // As with a single read, disabling the page waits for the exchange, so no finish() is needed
    // here.
    QVERIFY(!editor.isTesting());
}

void TestTagEditorDevice::treeChangeWaitsForTest_data()
{
    QTest::addColumn<bool>("remove"); // else clear
    QTest::newRow("remove port") << true;
    QTest::newRow("clear") << false;
}

// Removing the tested items or clearing the tree while a test runs waits for the
// test: the tag, its device and its port go only when the test's thread no longer
// uses them, and the model never redraws one of them afterwards.
void TestTagEditorDevice::treeChangeWaitsForTest()
{
    QFETCH(bool, remove);

    // The other tests build their tree by hand. This one goes through the model, because removing
    // and clearing are the model's operations and it has to make the page wait.
    ServerModel *model = ServerModel::instance();
    const QVariantMap tag{{QStringLiteral("name"), QStringLiteral("T")}, {QStringLiteral("enabled"), true},
                          {QStringLiteral("address"), QStringLiteral("2")},
                          {QStringLiteral("device_type"), QStringLiteral("int16")},
                          {QStringLiteral("access"), QStringLiteral("ReadOnly")}};
    const QVariantMap device{{QStringLiteral("name"), QStringLiteral("D")}, {QStringLiteral("enabled"), true},
                             {QStringLiteral("address"), kSlave}, {QStringLiteral("tags"), QVariantList{tag}}};
    const QVariantMap port{{QStringLiteral("name"), QStringLiteral("P")}, {QStringLiteral("enabled"), true},
                           {QStringLiteral("port_type"), QStringLiteral("MODBUS_TCP")},
                           {QStringLiteral("ip_address"), QStringLiteral("127.0.0.1:%1").arg(m_silent.tcpPort())},
                           {QStringLiteral("devices"), QVariantList{device}}};
    QVERIFY(model->load({{QStringLiteral("ports"), QVariantList{port}}}));
    Server *root = model->root();
    QCOMPARE(root->tags().size(), 1);
    // The read has to be still running when the tree is changed, and the silent slave keeps it
    // running for these 800 ms.
    static_cast<Port *>(root->child(0))->setResponseTimeout(800);
    Tag *tested = root->tags().constFirst();
    tested->setRequestDelay(0);

    TagEditor editor;
    editor.setItem(tested);
    QTest::mouseClick(child<QPushButton>(editor, "readButton"), Qt::LeftButton);
    QVERIFY(editor.isTesting());
    // Created after the start, so it counts what happens while the tree is being changed. The spy
    // can still be asked after the tag is gone.
    QSignalSpy states(tested, &ServerItem::stateChanged);
    if (remove)
        QVERIFY(model->removeRows(0, 1, model->item_index(root)));
    else
        model->clear();
    QVERIFY(!editor.isTesting());
    // The one change is the end of the read. It came while the tag still existed, which shows that
    // the removal waited for it.
    QCOMPARE(states.count(), 1);
    // The page has let go of the tag, so nothing it does later can reach the deleted item.
    QVERIFY(!editor.tag());
    QCOMPARE(root->childCount(), 0);
    // A redraw of what changed meets no removed item.
    model->flushStateChanges();
}

QTEST_MAIN(TestTagEditorDevice)
#include "tst_tageditor_device.moc"
