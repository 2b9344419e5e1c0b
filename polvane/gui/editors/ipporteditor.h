/*
 * Lets the user edit a port's TCP address and test it through a LiveTest handle, which setLiveTask
 * can point at a task shared with other pages. setItem chooses the port that the slots then write
 * to or check.
 */
#pragma once

#include "base/iserveritemeditor.h"
#include "config/port.h"

#include <QPointer>

class BackgroundTask;
class LiveTest;
class QLabel;
class QLineEdit;
class QPushButton;

// The TCP address of a port and a check that connects to it once.
class IPPortEditor : public IServerItemEditor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IPPortEditor)

public:
    explicit IPPortEditor(QWidget *parent = nullptr);
    ~IPPortEditor() override;

    void setItem(ServerItem *item) override;
    void setLiveTask(BackgroundTask *task);
    LiveTest *liveTest() const { return m_liveTest; }

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_ipAddressEdit_editingFinished();
    void on_checkButton_clicked();

private:
    void retranslate();
    void setBusy(bool busy);
    void updateCheckButton();

    // Turns null when the port is deleted, so the slots test it before use.
    QPointer<Port> m_port;
    LiveTest *m_liveTest = nullptr;
    QLabel *m_addressLabel = nullptr;
    QLineEdit *m_addressEdit = nullptr;
    QPushButton *m_checkButton = nullptr;
    QLabel *m_resultLabel = nullptr;
};
