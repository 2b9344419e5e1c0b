#pragma once

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The window's notification-area icon: asked for while the window is hidden or
// minimised (it shows only where the desktop has a notification area), with a menu
// to show the window again or quit, and a picture of the polling state.
class TrayControl : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayControl)

public:
    // window is shown again by the icon and its menu.
    explicit TrayControl(QWidget *window);

    QSystemTrayIcon *icon() const { return m_icon; }
    bool isWanted() const { return m_wanted; }
    void setWanted(bool wanted);
    void setRunning(bool running);
    void retranslate();

signals:
    // The menu's Quit.
    void quitRequested();

private:
    QWidget *m_window;
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_quitAction = nullptr;
    bool m_wanted = false;
};
