#include "unibaseinput.h"

#include <QLocale>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

const QRegularExpression &decimalForm()
{
    static const QRegularExpression re(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    return re;
}

const QRegularExpression &hexadecimalForm()
{
    static const QRegularExpression re(QStringLiteral("\\A(?:0[xX][0-9a-fA-F]+|[0-9a-fA-F]+[hH])\\z"));
    return re;
}

const QRegularExpression &binaryForm()
{
    static const QRegularExpression re(QStringLiteral("\\A[01]+[bB]\\z"));
    return re;
}

} // namespace

UniBaseInput::UniBaseInput(QWidget *parent)
    : QLineEdit(parent)
    , m_validator(new QRegularExpressionValidator(this))
    , m_separator(QLocale::system().decimalPoint())
{
    updateValidator();
    setValidator(m_validator);
    connect(this, &QLineEdit::textChanged, this, &UniBaseInput::onTextChanged);
}

UniBaseInput::~UniBaseInput() = default;

void UniBaseInput::setDecimalSeparator(const QString &separator)
{
    if (separator.isEmpty() || separator == m_separator)
        return;
    m_separator = separator;
    updateValidator();
    onTextChanged(text());
}

int UniBaseInput::recognise(const QString &text, const QString &separator)
{
    if (text.isEmpty())
        return 0;
    if (!separator.isEmpty() && text.contains(separator)) {
        static const QString fraction = QStringLiteral("\\A[+-]?[0-9]+%1[0-9]+\\z");
        const QRegularExpression re(fraction.arg(QRegularExpression::escape(separator)));
        return re.match(text).hasMatch() ? 10 : 0;
    }
    if (decimalForm().match(text).hasMatch())
        return 10;
    // Hexadecimal before binary: "1bh" is a hexadecimal number.
    if (hexadecimalForm().match(text).hasMatch())
        return 16;
    if (binaryForm().match(text).hasMatch())
        return 2;
    return 0;
}

void UniBaseInput::onTextChanged(const QString &text)
{
    const int recognised = recognise(text, m_separator);
    if (recognised != 0)
        m_base = recognised;
}

void UniBaseInput::updateValidator()
{
    // The validator anchors the expression and lets through what can still grow
    // into a match (0x, -, 0b101 on its way to 0b101h).
    static const QString forms = QStringLiteral(
        "(0[xX][0-9a-fA-F]+)|([0-9a-fA-F]+[hH])|((0|1)+[bB])|([+-]?[0-9]+)|([+-]?[0-9]+%1[0-9]+)|");
    m_validator->setRegularExpression(QRegularExpression(forms.arg(QRegularExpression::escape(m_separator))));
}
