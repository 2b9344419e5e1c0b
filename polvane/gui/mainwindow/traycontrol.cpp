/*
 * Keeps a notification-area icon for its window: clicking or double-clicking the icon, or choosing
 * the first menu entry, shows the window again, while the second entry only emits quitRequested()
 * and leaves the quitting to whoever is connected. The action texts and the tool tip stay empty
 * until retranslate() is called.
 */
#include "traycontrol.h"

#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

TrayControl::TrayControl(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_menu = new QMenu(window);
    m_showAction = m_menu->addAction(QString());
    connect(m_showAction, &QAction::triggered, m_window, &QWidget::showNormal);
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(QString());
    connect(m_quitAction, &QAction::triggered, this, &TrayControl::quitRequested);
    m_icon = new QSystemTrayIcon(window);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_window->showNormal();
    });
    setRunning(false);
}

void TrayControl::setRunning(bool running)
{
    m_icon->setIcon(m_window->style()->standardIcon(running ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void TrayControl::setWanted(bool wanted)
{
    // Kept even where no icon can show, so isWanted() reports the request and not the visibility.
    m_wanted = wanted;
    // Without a notification area there is nothing to show.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon->setVisible(wanted);
}

void TrayControl::retranslate()
{
    m_showAction->setText(tr("Show Window"));
    m_quitAction->setText(tr("Quit"));
    m_icon->setToolTip(tr("Velmora Modbus OPC-DA Server"));
}
