#pragma once

#include <QLineEdit>
#include <QValidator>

// Accepts a byte-order string for a value of size() bytes: digits 0 to size() - 1,
// none twice, any length up to the size (an empty text too). Text is either
// acceptable or refused, never intermediate. With size 0 only the empty text.
class ByteSwapValidator : public QValidator
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ByteSwapValidator)

public:
    explicit ByteSwapValidator(QObject *parent = nullptr);
    ~ByteSwapValidator() override;

    int size() const { return m_size; }
    void setSize(int n);

    State validate(QString &text, int &position) const override;

private:
    int m_size = 0;
};

// The line edit of a byte-order string; the tag page sets the size of the tag's
// value before the user can type.
class ByteSwapEdit : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ByteSwapEdit)

public:
    explicit ByteSwapEdit(QWidget *parent = nullptr);
    ~ByteSwapEdit() override;

    int size() const { return m_validator->size(); }
    // At most n characters, digits 0 to n - 1.
    void setSize(int n);

private:
    ByteSwapValidator *m_validator = nullptr;
};
