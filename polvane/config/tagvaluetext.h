#pragma once

#include <QCoreApplication>
#include <QString>
#include <QVariant>

// The tag page's value texts: a value shown in three bases, and the text of a test
// write turned into the value for the tag's device type. Plain text work, no widgets:
// the page's number input (UniBaseInput) asks recognise() for the base of its text.
class TagValueText
{
    Q_DECLARE_TR_FUNCTIONS(TagValueText)

public:
    // The base text is written in (2, 10 or 16), or 0 when it is no complete form:
    // decimal (-12, +7), hexadecimal (0x1F, 1Fh), binary (101b) or a decimal fraction
    // with the given separator (3,5). A fraction counts as decimal. "101" is decimal,
    // "101b" binary, "1bh" hexadecimal.
    static int recognise(const QString &text, const QString &separator);

    // "decimal / 0xhex / binaryb" by the device type: a bit as 0 or 1; a negative
    // int16 or int32 with the digits of its 64-bit two's complement; float32 and
    // float64 by ValueText (the digits that read back as the same value) with their
    // IEEE-754 bit patterns. Empty for no value.
    static QString format(int deviceType, const QVariant &value);

    struct Parsed
    {
        bool ok = false;
        QVariant value;       // bool, int, uint, float or double by the device type
        int base = 0;         // the base the text was read in
        QString error;        // why the text was refused, for the user
    };

    // The value a test write of `text` sends. The text must be a complete form (see
    // recognise()); its base is taken from the text itself.
    // Decimal text must lie in the type's range (no sign for the unsigned types, 0
    // or 1 for a bit). Hexadecimal and binary text is the bit pattern of the value
    // and must fit the type's width (32 bits for float32, 64 for float64); for the
    // signed types the 64-bit two's complement that format() shows is taken too.
    static Parsed parse(int deviceType, const QString &text, const QString &decimalSeparator);
};
