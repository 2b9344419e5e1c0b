#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// Asks for the id, producer and comment under which a device is saved as a user
// template. OK stays disabled while the id would name one of the forbidden files
// (the built-in template files, so that they cannot be shadowed from here).
class SaveAsTemplateDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveAsTemplateDialog)

public:
    struct Record
    {
        QString id;
        QString producer;
        QString comment;
    };

    explicit SaveAsTemplateDialog(QWidget *parent = nullptr);
    ~SaveAsTemplateDialog() override;

    void setForbiddenNames(const QStringList &names);
    void setExtension(const QString &extension);
    void setRecord(const Record &record);
    Record record() const;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_idEdit_textChanged(const QString &text);

private:
    void setupUi();
    void retranslateUi();
    void updateOkButton();

    QStringList m_forbiddenNames;
    QString m_extension;
    QLabel *m_idLabel = nullptr;
    QLabel *m_producerLabel = nullptr;
    QLabel *m_commentLabel = nullptr;
    QLineEdit *m_idEdit = nullptr;
    QLineEdit *m_producerEdit = nullptr;
    QPlainTextEdit *m_commentEdit = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
