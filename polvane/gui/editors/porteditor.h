/*
 * Gathers the settings of one port on a page: the shared fields and, in a stack, one page for
 * serial and one for TCP links. The page owns both link pages, gives them the port and the
 * background task it receives, and reports their changes as its own. Call setLiveTask before tests
 * are started, as each page otherwise has a task of its own and does not see the others' tests.
 */
#pragma once

#include "base/iserveritemeditor.h"
#include "config/port.h"

#include <QPointer>

class BackgroundTask;
class IPPortEditor;
class LiveTest;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSpinBox;
class QStackedWidget;
class RTUPortEditor;

// The property page of a port: what both link types share, and the serial or the
// TCP page below it.
class PortEditor : public IServerItemEditor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PortEditor)

public:
    explicit PortEditor(QWidget *parent = nullptr);
    ~PortEditor() override;

    // An item that is not a port, or null, leaves the page on the port it showed before.
    void setItem(ServerItem *item) override;
    // The property area's task, shared by every page's tests.
    void setLiveTask(BackgroundTask *task);
    Port *port() const { return m_port; }
    RTUPortEditor *rtuPage() const { return m_rtuPage; }
    IPPortEditor *ipPage() const { return m_ipPage; }

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_enabledCheckBox_toggled(bool on);
    void on_nameEdit_editingFinished();
    void on_typeCombo_currentIndexChanged(int index);
    void on_responseTimeoutSpin_valueChanged(int value);
    void on_byteTimeoutSpin_valueChanged(int value);

private:
    void retranslate();
    void subPageChanged();
    void showName();
    void showLinkPage(int portType);
    void setBusy(bool busy);

    // Turns null when the port is deleted; the slots then do nothing.
    QPointer<Port> m_port;
    // This page starts no test itself; the handle tells it when the task is busy.
    LiveTest *m_liveTest = nullptr;
    QWidget *m_content = nullptr;
    QCheckBox *m_enabledCheckBox = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLabel *m_typeLabel = nullptr;
    QComboBox *m_typeCombo = nullptr;
    QStackedWidget *m_pages = nullptr;
    RTUPortEditor *m_rtuPage = nullptr;
    IPPortEditor *m_ipPage = nullptr;
    QGroupBox *m_timeoutsGroup = nullptr;
    QLabel *m_responseLabel = nullptr;
    QSpinBox *m_responseSpin = nullptr;
    QLabel *m_byteLabel = nullptr;
    QSpinBox *m_byteSpin = nullptr;
    QProgressBar *m_busyBar = nullptr;
};
