/*
 * Limits byte-order text by digits and by length, two limits that setSize on the edit keeps in
 * step.
 */
#include "byteswapedit.h"

ByteSwapValidator::ByteSwapValidator(QObject *parent)
    : QValidator(parent)
{
}

ByteSwapValidator::~ByteSwapValidator() = default;

void ByteSwapValidator::setSize(int n)
{
    // The cap of 10 keeps validate's index within seen.
    m_size = qBound(0, n, 10);
    emit changed();
}

QValidator::State ByteSwapValidator::validate(QString &text, int &position) const
{
    Q_UNUSED(position)
    bool seen[10] = {};
    for (const QChar c : text) {
        const int digit = c.digitValue();
        // digitValue also accepts digits of other scripts, hence the ASCII test.
        if (digit < 0 || digit >= m_size || c.unicode() > 0x7F)
            return Invalid;
        if (seen[digit])
            return Invalid;
        seen[digit] = true;
    }
    return Acceptable;
}

ByteSwapEdit::ByteSwapEdit(QWidget *parent)
    : QLineEdit(parent)
    , m_validator(new ByteSwapValidator(this))
{
    setValidator(m_validator);
}

ByteSwapEdit::~ByteSwapEdit() = default;

void ByteSwapEdit::setSize(int n)
{
    m_validator->setSize(n);
    // Shortening cuts existing text, so callers set the text afterwards.
    setMaxLength(qMax(1, m_validator->size()));
}
