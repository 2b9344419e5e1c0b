#pragma once

#include <QLabel>
#include <QTimer>

// The status-bar clock: the local date and time in its format, once a second.
class ClockLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClockLabel)

public:
    ClockLabel(QWidget *parent, const QString &format);
    ~ClockLabel() override;

    QString format() const { return m_format; }

private:
    void tick();

    QString m_format;
    QTimer m_timer;
};
