#pragma once

#include <QObject>

class QWidget;

// Keeps a window's geometry in the settings record once tracking is on: a move is
// kept for the next save; a resize is kept and is a change of the configuration,
// except the sizes the platform gives the window as it shows it ("-geometry", a
// window manager placing it), which come before its first exposure after a show.
class GeometryTracker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeometryTracker)

public:
    // Watches window's events; owned by window.
    explicit GeometryTracker(QWidget *window);

    void setTracking(bool on) { m_tracking = on; }
    bool isTracking() const { return m_tracking; }

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The user resized the window.
    void resized();

private:
    void onShown();

    QWidget *m_window;
    bool m_tracking = false;
    // Between a show and the window's exposure.
    bool m_beingShown = false;
};
