#pragma once

#include <QLineEdit>
#include <QString>

class QRegularExpressionValidator;

// A line edit for a number written in decimal (-12), hexadecimal (0x1F, 1Fh),
// binary (101b) or as a decimal fraction with the locale's separator (3,5). Text
// that cannot become one of these forms is refused keystroke by keystroke; base()
// tells the base of the last text that was a complete form.
class UniBaseInput : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UniBaseInput)

public:
    explicit UniBaseInput(QWidget *parent = nullptr);
    ~UniBaseInput() override;

    // 2, 10 or 16: the base of the last recognised text (10 at first); text that
    // is no complete form leaves it as it was.
    int base() const { return m_base; }
    QString decimalSeparator() const { return m_separator; }
    // The system locale's separator is taken at construction; a page that follows
    // another locale sets its own. The text is checked again.
    void setDecimalSeparator(const QString &separator);

private:
    void onTextChanged(const QString &text);
    void updateValidator();

    QRegularExpressionValidator *m_validator = nullptr;
    QString m_separator;
    int m_base = 10;
};
