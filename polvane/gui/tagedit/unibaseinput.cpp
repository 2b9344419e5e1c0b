/*
 * Restricts typing to the accepted number forms and remembers the base of the last complete one.
 * The validator and TagValueText::recognise() both depend on m_separator, so a new separator
 * rebuilds the expression and checks the text again.
 */
#include "unibaseinput.h"

#include "config/tagvaluetext.h"

#include <QLocale>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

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

void UniBaseInput::onTextChanged(const QString &text)
{
    const int recognised = TagValueText::recognise(text, m_separator);
    // Zero means no complete form, so the previous base survives half-typed or emptied text.
    if (recognised != 0)
        m_base = recognised;
}

void UniBaseInput::updateValidator()
{
    // The validator anchors the expression and lets through what can still grow
    // into a match (0x, -, 0b101 on its way to 0b101h).
    static const QString forms = QStringLiteral(
        "(0[xX][0-9a-fA-F]+)|([0-9a-fA-F]+[hH])|((0|1)+[bB])|([+-]?[0-9]+)|([+-]?[0-9]+%1[0-9]+)|");
    // Without escaping, a separator of "." would match any character.
    m_validator->setRegularExpression(QRegularExpression(forms.arg(QRegularExpression::escape(m_separator))));
}
