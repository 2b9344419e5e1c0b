/*
 * Checks the COM helper layer: conversion between VARIANT types, between QVariant and VARIANT, and
 * between dates, GUIDs and their COM forms. make() builds the source VARIANTs, and the table tests
 * compare the result code, the type tag and then the value. Targets often start out holding a
 * string, so that each call also has to replace existing content. ComVariant owns the VARIANT it
 * wraps, and its strings go with it.
 */
#include "com/com.h"

#include <QtCore/QDateTime>
#include <QtTest/QtTest>

#include <limits>

Q_DECLARE_METATYPE(VARTYPE)

namespace {

// Builds a source VARIANT from a short description: type and a text or number.
ComVariant make(VARTYPE vt, const QVariant &x)
{
    ComVariant v;
    VARIANT *p = v.get();
    // The tag says which union member is valid, so the two must be set together. VT_EMPTY and
    // VT_NULL carry no data and take the default branch, as would a type missing from the switch,
    // whose member would then go unset.
    p->vt = vt;
    switch (vt) {
    case VT_I2: p->iVal = std::int16_t(x.toInt()); break;
    case VT_I4: p->lVal = x.toInt(); break;
    case VT_R4: p->fltVal = x.toFloat(); break;
    case VT_R8: p->dblVal = x.toDouble(); break;
    case VT_BOOL: p->boolVal = x.toBool() ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_UI2: p->uiVal = std::uint16_t(x.toUInt()); break;
    case VT_UI4: p->ulVal = x.toUInt(); break;
    // bstrFromQString allocates a new string, which from here on belongs to v.
    case VT_BSTR: p->bstrVal = bstrFromQString(x.toString()); break;
    default: break;
    }
    return v;
}

} // namespace

class TestVariant : public QObject
{
    Q_OBJECT

private slots:
    void changeType_data();
    void changeType();
    void changeTypeInPlaceKeepsStringsSound();
    void fromQVariant_data();
    void fromQVariant();
    void fileTime();
    void guidText();
};

void TestVariant::changeType_data()
{
    QTest::addColumn<VARTYPE>("from");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<VARTYPE>("to");
    QTest::addColumn<HRESULT>("result");
    QTest::addColumn<QVariant>("expected"); // read back with VARIANTToQVariant

    // Expected value for rows that fail, where changeType() returns before looking at it, and for
    // the conversion to VT_EMPTY, which reads back as an invalid QVariant.
    const QVariant none;
    QTest::newRow("i4 -> i2") << VARTYPE(VT_I4) << QVariant(-123) << VARTYPE(VT_I2) << S_OK << QVariant::fromValue(short(-123));
    QTest::newRow("i4 -> i2 overflow") << VARTYPE(VT_I4) << QVariant(40000) << VARTYPE(VT_I2) << DISP_E_OVERFLOW << none;
    QTest::newRow("i4 -> ui4 negative") << VARTYPE(VT_I4) << QVariant(-1) << VARTYPE(VT_UI4) << DISP_E_OVERFLOW << none;
    QTest::newRow("ui4 max -> i4") << VARTYPE(VT_UI4) << QVariant(4294967295u) << VARTYPE(VT_I4) << DISP_E_OVERFLOW << none;
    // Halves round to the even neighbour: 2.5 gives 2 and -3.5 gives -4.
    QTest::newRow("r8 2.5 -> i4 (to even)") << VARTYPE(VT_R8) << QVariant(2.5) << VARTYPE(VT_I4) << S_OK << QVariant(2);
    QTest::newRow("r8 -3.5 -> i2 (to even)") << VARTYPE(VT_R8) << QVariant(-3.5) << VARTYPE(VT_I2) << S_OK << QVariant::fromValue(short(-4));
    QTest::newRow("r8 65535.4 -> ui2") << VARTYPE(VT_R8) << QVariant(65535.4) << VARTYPE(VT_UI2) << S_OK << QVariant::fromValue(ushort(65535));
    // The range is checked after rounding. 65535.4 rounds down to 65535 and fits, while 65535.5
    // rounds to 65536 and overflows.
    QTest::newRow("r8 65535.5 -> ui2") << VARTYPE(VT_R8) << QVariant(65535.5) << VARTYPE(VT_UI2) << DISP_E_OVERFLOW << none;
    QTest::newRow("r8 nan -> i4") << VARTYPE(VT_R8) << QVariant(std::numeric_limits<double>::quiet_NaN()) << VARTYPE(VT_I4) << DISP_E_OVERFLOW << none;
    QTest::newRow("r8 1e39 -> r4") << VARTYPE(VT_R8) << QVariant(1e39) << VARTYPE(VT_R4) << DISP_E_OVERFLOW << none;
    // Expects the short text of the float; widened to double first, it would show as
    // 0.10000000149011612.
    QTest::newRow("r4 0.1 -> bstr") << VARTYPE(VT_R4) << QVariant(0.1f) << VARTYPE(VT_BSTR) << S_OK << QVariant(QStringLiteral("0.1"));
    QTest::newRow("r8 3.5 -> bstr") << VARTYPE(VT_R8) << QVariant(3.5) << VARTYPE(VT_BSTR) << S_OK << QVariant(QStringLiteral("3.5"));
    QTest::newRow("bool true -> i2") << VARTYPE(VT_BOOL) << QVariant(true) << VARTYPE(VT_I2) << S_OK << QVariant::fromValue(short(-1));
    // VARIANT_TRUE is -1, so true becomes -1 in a signed type and is out of range for an unsigned
    // one.
    QTest::newRow("bool true -> ui2") << VARTYPE(VT_BOOL) << QVariant(true) << VARTYPE(VT_UI2) << DISP_E_OVERFLOW << none;
    QTest::newRow("bool -> bstr") << VARTYPE(VT_BOOL) << QVariant(false) << VARTYPE(VT_BSTR) << S_OK << QVariant(QStringLiteral("False"));
    QTest::newRow("i2 7 -> bool") << VARTYPE(VT_I2) << QVariant(7) << VARTYPE(VT_BOOL) << S_OK << QVariant(true);
    QTest::newRow("bstr ' 12 ' -> i2") << VARTYPE(VT_BSTR) << QVariant(QStringLiteral(" 12 ")) << VARTYPE(VT_I2) << S_OK << QVariant::fromValue(short(12));
    QTest::newRow("bstr 1.5e2 -> ui4") << VARTYPE(VT_BSTR) << QVariant(QStringLiteral("1.5e2")) << VARTYPE(VT_UI4) << S_OK << QVariant(150u);
    QTest::newRow("bstr TRUE -> bool") << VARTYPE(VT_BSTR) << QVariant(QStringLiteral("TRUE")) << VARTYPE(VT_BOOL) << S_OK << QVariant(true);
    QTest::newRow("bstr abc -> i4") << VARTYPE(VT_BSTR) << QVariant(QStringLiteral("abc")) << VARTYPE(VT_I4) << DISP_E_TYPEMISMATCH << none;
    QTest::newRow("bstr empty -> r8") << VARTYPE(VT_BSTR) << QVariant(QString()) << VARTYPE(VT_R8) << DISP_E_TYPEMISMATCH << none;
    // Text that is a number but too large is an overflow, whereas text that is no number is a type
    // mismatch.
    QTest::newRow("bstr 99999999999 -> i4") << VARTYPE(VT_BSTR) << QVariant(QStringLiteral("99999999999")) << VARTYPE(VT_I4) << DISP_E_OVERFLOW << none;
    QTest::newRow("bstr 1e400 -> r8") << VARTYPE(VT_BSTR) << QVariant(QStringLiteral("1e400")) << VARTYPE(VT_R8) << DISP_E_OVERFLOW << none;
    QTest::newRow("empty -> i4") << VARTYPE(VT_EMPTY) << none << VARTYPE(VT_I4) << S_OK << QVariant(0);
    // Unlike VT_EMPTY, which converts to 0, VT_NULL has no numeric value and is refused.
    QTest::newRow("null -> i4") << VARTYPE(VT_NULL) << none << VARTYPE(VT_I4) << DISP_E_TYPEMISMATCH << none;
    QTest::newRow("i4 -> null") << VARTYPE(VT_I4) << QVariant(1) << VARTYPE(VT_NULL) << DISP_E_TYPEMISMATCH << none;
    QTest::newRow("i4 -> empty") << VARTYPE(VT_I4) << QVariant(1) << VARTYPE(VT_EMPTY) << S_OK << none;
    QTest::newRow("unknown target") << VARTYPE(VT_I4) << QVariant(1) << VARTYPE(20) << DISP_E_BADVARTYPE << none;
}

void TestVariant::changeType()
{
    QFETCH(VARTYPE, from);
    QFETCH(QVariant, value);
    QFETCH(VARTYPE, to);
    QFETCH(HRESULT, result);
    QFETCH(QVariant, expected);

    const ComVariant src = make(from, value);
    ComVariant dest = make(VT_BSTR, QStringLiteral("stale")); // must be released, not leaked
    QCOMPARE(VariantChangeType(dest.get(), src.get(), 0, to), result);
    if (FAILED(result)) {
        // A failed conversion must still drop the old string and leave the target empty, so no
        // stale value can be taken for a result.
        QCOMPARE(dest.get()->vt, VARTYPE(VT_EMPTY));
        return;
    }
    QCOMPARE(dest.get()->vt, to);
    const QVariant got = VARIANTToQVariant(*dest.get());
    // Compared before the value because QVariant can treat equal numbers of different types as
    // equal, which would hide a wrong target type.
    QCOMPARE(got.typeId(), expected.typeId());
    QCOMPARE(got, expected);
}

void TestVariant::changeTypeInPlaceKeepsStringsSound()
{
    ComVariant v = make(VT_BSTR, QStringLiteral("42"));
    // Source and target are the same VARIANT, so the text must be read before the old string is
    // released.
    QCOMPARE(VariantChangeType(v.get(), v.get(), 0, VT_I4), S_OK);
    QCOMPARE(v.get()->lVal, 42);
    QCOMPARE(VariantChangeType(v.get(), v.get(), 0, VT_BSTR), S_OK);
    QCOMPARE(bstrToQString(v.get()->bstrVal), QStringLiteral("42"));
    const ComVariant copy(*v.get());
    // A copy needs a string of its own. If both shared one pointer, each would release it.
    QVERIFY(copy.get()->bstrVal != v.get()->bstrVal);
    QCOMPARE(SysStringLen(copy.get()->bstrVal), 2u);
}

void TestVariant::fromQVariant_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<VARTYPE>("vt");
    QTest::addColumn<double>("number"); // for number types
    QTest::newRow("bool") << QVariant(true) << VARTYPE(VT_BOOL) << -1.0;
    QTest::newRow("int") << QVariant(-5) << VARTYPE(VT_I4) << -5.0;
    QTest::newRow("uint") << QVariant(7u) << VARTYPE(VT_UI4) << 7.0;
    QTest::newRow("double") << QVariant(2.25) << VARTYPE(VT_R8) << 2.25;
    QTest::newRow("float") << QVariant(1.5f) << VARTYPE(VT_R4) << 1.5;
    QTest::newRow("short") << QVariant::fromValue(short(-9)) << VARTYPE(VT_I2) << -9.0;
    QTest::newRow("ushort") << QVariant::fromValue(ushort(65535)) << VARTYPE(VT_UI2) << 65535.0;
    // The lowest 32-bit value still fits VT_I4. A 64-bit integer beyond the 32-bit range becomes a
    // double, which holds 2^40 and 2^33 exactly.
    QTest::newRow("qlonglong fits") << QVariant(qlonglong(-2147483648LL)) << VARTYPE(VT_I4) << -2147483648.0;
    QTest::newRow("qlonglong large") << QVariant(qlonglong(1) << 40) << VARTYPE(VT_R8) << 1099511627776.0;
    QTest::newRow("qulonglong large") << QVariant(qulonglong(1) << 33) << VARTYPE(VT_R8) << 8589934592.0;
    QTest::newRow("string") << QVariant(QStringLiteral("Grüße")) << VARTYPE(VT_BSTR) << 0.0;
    QTest::newRow("invalid") << QVariant() << VARTYPE(VT_EMPTY) << 0.0;
}

void TestVariant::fromQVariant()
{
    QFETCH(QVariant, value);
    QFETCH(VARTYPE, vt);
    QFETCH(double, number);
    ComVariant v = make(VT_BSTR, QStringLiteral("stale"));
    QVariantToVARIANT(value, *v.get());
    QCOMPARE(v.get()->vt, vt);
    if (vt == VT_BSTR) {
        QCOMPARE(bstrToQString(v.get()->bstrVal), value.toString());
    } else if (vt != VT_EMPTY) {
        // Converting to VT_R8 lets a single column hold the expected number for all numeric types.
        // It also shows true as -1.
        ComVariant asDouble;
        QCOMPARE(VariantChangeType(asDouble.get(), v.get(), 0, VT_R8), S_OK);
        QCOMPARE(asDouble.get()->dblVal, number);
    }
}

void TestVariant::fileTime()
{
    // 1970-01-01 is 11644473600 s after 1601-01-01.
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // A tick is 100 ns, so the 11644473600 seconds become 116444736000000000 ticks.
    QCOMPARE(fileTimeToTicks(fileTimeFromDateTime(epoch)), 116444736000000000ULL);
    const QDateTime t = QDateTime::fromString(QStringLiteral("2024-02-29T23:59:58.123Z"), Qt::ISODateWithMs);
    const FILETIME ft = fileTimeFromDateTime(t);
    QCOMPARE(dateTimeFromFileTime(ft), t);
    // QDateTime equality compares moments in time, so a result in local time would pass the line
    // above.
    QCOMPARE(dateTimeFromFileTime(ft).timeSpec(), Qt::UTC);
    // An invalid date and one before 1601 both give 0, as the unsigned tick count cannot go below
    // its start.
    QCOMPARE(fileTimeToTicks(fileTimeFromDateTime(QDateTime())), 0ULL);
    QCOMPARE(fileTimeToTicks(fileTimeFromDateTime(QDateTime::fromString(QStringLiteral("1500-01-01T00:00:00Z"), Qt::ISODate))), 0ULL);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Allows a minute between the two clock readings, so a slow machine does not fail the test.
    QVERIFY(qAbs(dateTimeFromFileTime(now).msecsTo(QDateTime::currentDateTimeUtc())) < 60000);
}

void TestVariant::guidText()
{
    GUID g;
    QVERIFY(guidFromString(QStringLiteral("{6a2f1c3e-51d4-4b7a-9e10-227c4d8b015f}"), &g));
    QCOMPARE(guidToString(g), QStringLiteral("{6A2F1C3E-51D4-4B7A-9E10-227C4D8B015F}"));
    GUID h;
    // Braces may be left out as a pair, and letter case does not matter on input. Output has
    // braces and capitals.
    QVERIFY(guidFromString(QStringLiteral("6A2F1C3E-51D4-4B7A-9E10-227C4D8B015F"), &h));
    QVERIFY(g == h);
    h.Data4[7] ^= 1;
    QVERIFY(g != h);
    // An opening brace without its closing one is rejected, and so is the G in the next line,
    // which is not a hex digit.
    QVERIFY(!guidFromString(QStringLiteral("{6A2F1C3E-51D4-4B7A-9E10-227C4D8B015F"), &h));
    QVERIFY(!guidFromString(QStringLiteral("{6A2F1C3E-51D4-4B7A-9E10-227C4D8B015G}"), &h));
    // Every field takes part in the comparison.
    for (int field = 0; field < 4; ++field) {
        // Starts from a fresh copy on each pass, so exactly one field differs. Data1 and Data3
        // change in a high bit, which a comparison of low bytes alone would miss.
        GUID k = g;
        switch (field) {
        case 0: k.Data1 ^= 0x80000000u; break;
        case 1: k.Data2 ^= 1; break;
        case 2: k.Data3 ^= 0x100; break;
        default: k.Data4[0] ^= 1; break;
        }
        QVERIFY2(!(g == k), qPrintable(QStringLiteral("field %1").arg(field)));
        QVERIFY(!IsEqualGUID(g, k));
    }
    // The interface ids a client asks for are the well-known ones of COM.
    QCOMPARE(guidToString(IID_IUnknown), QStringLiteral("{00000000-0000-0000-C000-000000000046}"));
    QCOMPARE(guidToString(IID_IClassFactory), QStringLiteral("{00000001-0000-0000-C000-000000000046}"));
}

QTEST_APPLESS_MAIN(TestVariant)
#include "tst_variant.moc"
