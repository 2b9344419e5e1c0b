#include "geometrytracker.h"

#include "frame/appsettings.h"

#include <QResizeEvent>
#include <QWidget>
#include <QWindow>

GeometryTracker::GeometryTracker(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_window->installEventFilter(this);
}

bool GeometryTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize:
            if (m_tracking && static_cast<QResizeEvent *>(event)->oldSize().isValid()) {
                AppSettings::instance()->geometry = m_window->saveGeometry();
                if (!m_beingShown)
                    emit resized();
            }
            break;
        case QEvent::Move:
            // Kept for the next save; a move alone does not count as a change.
            if (m_tracking)
                AppSettings::instance()->geometry = m_window->saveGeometry();
            break;
        case QEvent::Show:
            onShown();
            break;
        default:
            break;
        }
    } else if (m_beingShown && watched == m_window->windowHandle() && event->type() == QEvent::Expose
               && m_window->windowHandle()->isExposed()) {
        m_beingShown = false;
        watched->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}

void GeometryTracker::onShown()
{
    // Qt applies "-geometry" and the window manager places the window after the show;
    // their resizes come from the window system ahead of its first exposure.
    QWindow *handle = m_window->windowHandle();
    m_beingShown = handle && !handle->isExposed();
    if (m_beingShown)
        handle->installEventFilter(this);
}
