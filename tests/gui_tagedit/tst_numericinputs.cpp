// The tag page's numeric inputs: what UniBaseInput lets the user type and which
// base it recognises, and the byte-order edit for each value size.
#include "tagedit/byteswapedit.h"
#include "tagedit/unibaseinput.h"

#include <QTest>
#include <QValidator>

// Checks two input widgets against tables of texts and expected outcomes. Qt Test runs each
// private slot as a test and pairs it by name with the slot ending in _data, whose rows it runs
// one at a time through QFETCH. Widgets are built afresh inside each test function, so no base,
// size or text carries over between rows. Validators are called directly for the verdict on a
// whole text, while simulated key presses show what actually stays in the edit.
class TestNumericInputs : public QObject
{
    Q_OBJECT

private slots:
    void typing_data();
    void typing();
    void baseRecognition_data();
    void baseRecognition();
    void byteSwap_data();
    void byteSwap();
    void byteSwapTypingStopsAtSize();
};

void TestNumericInputs::typing_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");

    // Held as int because the state column is int, and QCOMPARE needs both sides to have the same
    // type.
    const int ok = QValidator::Acceptable, partial = QValidator::Intermediate, refused = QValidator::Invalid;
    QTest::newRow("empty") << "." << "" << ok;
    QTest::newRow("decimal") << "." << "-12" << ok;
    QTest::newRow("plus") << "." << "+7" << ok;
    QTest::newRow("sign alone grows") << "." << "-" << partial;
    QTest::newRow("0x grows") << "." << "0x" << partial;
    QTest::newRow("0x1F") << "." << "0x1F" << ok;
    QTest::newRow("0X1f") << "." << "0X1f" << ok;
    QTest::newRow("1Fh") << "." << "1Fh" << ok;
    QTest::newRow("1FH") << "." << "1FH" << ok;
    // AF has no marker yet, so it is neither decimal nor finished hex; it must stay typeable
    // because AFh is valid.
    QTest::newRow("hex digits grow into h") << "." << "AF" << partial;
    QTest::newRow("101b") << "." << "101b" << ok;
    // Here b can be a hex digit as well as a binary mark: a trailing h would make 0b101h a hex
    // number, so the text stays partial.
    QTest::newRow("0b101 may become 0b101h") << "." << "0b101" << partial;
    QTest::newRow("g refused") << "." << "g" << refused;
    QTest::newRow("1g refused") << "." << "1g" << refused;
    QTest::newRow("x after 1 refused") << "." << "1x" << refused;
    QTest::newRow("h then more refused") << "." << "1h2" << refused;
    QTest::newRow("blank refused") << "." << "1 2" << refused;
    QTest::newRow("point fraction") << "." << "3.5" << ok;
    QTest::newRow("point grows") << "." << "3." << partial;
    QTest::newRow("comma in point locale") << "." << "3,5" << refused;
    QTest::newRow("comma fraction") << "," << "3,5" << ok;
    QTest::newRow("negative comma fraction") << "," << "-0,25" << ok;
    QTest::newRow("point in comma locale") << "," << "3.5" << refused;
    QTest::newRow("two separators") << "," << "3,5,1" << refused;
}

void TestNumericInputs::typing()
{
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QFETCH(int, state);

    UniBaseInput input;
    input.setDecimalSeparator(separator);
    // The validator takes text and cursor by non-const reference, so it gets a copy and the row's
    // text stays intact for the typing step below.
    QString t = text;
    int pos = int(t.size());
    QCOMPARE(int(input.validator()->validate(t, pos)), state);

    // Typed key by key, the edit takes exactly the prefixes the rule allows.
    input.clear();
    input.setFocus();
    QTest::keyClicks(&input, text);
    // A refused key is dropped while later ones still go in, so "1 2" ends up as "12"; the test
    // therefore only demands a difference. Partial texts must survive whole, just like acceptable
    // ones.
    if (state == QValidator::Invalid)
        QVERIFY(input.text() != text);
    else
        QCOMPARE(input.text(), text);
}

void TestNumericInputs::baseRecognition_data()
{
    QTest::addColumn<QStringList>("texts"); // set one after another
    QTest::addColumn<int>("base");

    QTest::newRow("initial") << QStringList{} << 10;
    QTest::newRow("decimal") << QStringList{"101"} << 10;
    QTest::newRow("binary") << QStringList{"101b"} << 2;
    QTest::newRow("binary upper") << QStringList{"101B"} << 2;
    QTest::newRow("hex suffix") << QStringList{"101h"} << 16;
    // The last character decides: with h at the end, the b before it is a hex digit, not the
    // binary mark.
    QTest::newRow("1bh is hex") << QStringList{"1bh"} << 16;
    QTest::newRow("0X1f") << QStringList{"0X1f"} << 16;
    QTest::newRow("1FH") << QStringList{"1FH"} << 16;
    // The first text moves the base to 16, so the expected 10 proves that a fraction switches it
    // back rather than leaving the initial value.
    QTest::newRow("fraction") << QStringList{"0x1F", "2.5"} << 10;
    QTest::newRow("0b101 keeps previous") << QStringList{"101b", "0b101"} << 2;
    QTest::newRow("unrecognised keeps hex") << QStringList{"0x1F", "0x"} << 16;
    QTest::newRow("empty keeps hex") << QStringList{"1Fh", ""} << 16;
    QTest::newRow("sign alone keeps binary") << QStringList{"11b", "-"} << 2;
}

void TestNumericInputs::baseRecognition()
{
    QFETCH(QStringList, texts);
    QFETCH(int, base);

    UniBaseInput input;
    input.setDecimalSeparator(QStringLiteral("."));
    // Order matters, since a text without a recognisable base keeps the one before it: 0x1F gives
    // 16, and the following 0x leaves it there.
    for (const QString &text : texts)
        input.setText(text);
    QCOMPARE(input.base(), base);
}

void TestNumericInputs::byteSwap_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acceptable");

    QTest::newRow("4: 3210") << 4 << "3210" << true;
    // Fewer digits than the size are fine; the rule is that each digit is below the size and
    // appears at most once.
    QTest::newRow("4: 01") << 4 << "01" << true;
    QTest::newRow("4: empty") << 4 << "" << true;
    QTest::newRow("4: repeated digit") << 4 << "0012" << false;
    QTest::newRow("4: out of range") << 4 << "4" << false;
    QTest::newRow("4: letter") << 4 << "a" << false;
    QTest::newRow("2: 10") << 2 << "10" << true;
    QTest::newRow("2: 0") << 2 << "0" << true;
    QTest::newRow("2: 2") << 2 << "2" << false;
    QTest::newRow("2: 11") << 2 << "11" << false;
    QTest::newRow("8: 76543210") << 8 << "76543210" << true;
    QTest::newRow("8: 8") << 8 << "8" << false;
    QTest::newRow("1: 0") << 1 << "0" << true;
    QTest::newRow("1: 1") << 1 << "1" << false;
    QTest::newRow("0: empty only") << 0 << "" << true;
    QTest::newRow("0: 0") << 0 << "0" << false;
    // U+0661 is a Unicode digit with value 1, in range for size 4, so this row fails if digits are
    // tested by Unicode class instead of ASCII 0 to 9.
    QTest::newRow("4: arabic-indic digit") << 4 << QString(QChar(0x0661)) << false;
}

void TestNumericInputs::byteSwap()
{
    QFETCH(int, size);
    QFETCH(QString, text);
    QFETCH(bool, acceptable);

    ByteSwapEdit edit;
    edit.setSize(size);
    QString t = text;
    int pos = 0;
    const QValidator::State state = edit.validator()->validate(t, pos);
    // Needed before the next check, which would otherwise let Intermediate pass as a refusal in
    // the rows expecting false.
    QVERIFY(state != QValidator::Intermediate);
    QCOMPARE(state == QValidator::Acceptable, acceptable);
}

void TestNumericInputs::byteSwapTypingStopsAtSize()
{
    ByteSwapEdit edit;
    edit.setSize(4);
    QTest::keyClicks(&edit, QStringLiteral("32104"));
    QCOMPARE(edit.text(), QStringLiteral("3210"));
    // With size 2 only 0, 1, 01, 10 and the empty text can be typed.
    edit.clear();
    // The edit is emptied first because 3210 holds digits that size 2 does not allow.
    edit.setSize(2);
    // Key by key: 1 is taken, the second 1 repeats it and is dropped, 0 gives 10, and 2 is out of
    // range.
    QTest::keyClicks(&edit, QStringLiteral("1102"));
    QCOMPARE(edit.text(), QStringLiteral("10"));
}

// Supplies a main with a QApplication, which widgets require.
QTEST_MAIN(TestNumericInputs)
#include "tst_numericinputs.moc"
