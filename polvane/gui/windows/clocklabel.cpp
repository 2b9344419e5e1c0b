/*
 * Shows the local time as label text, rewritten by a one-second timer; the constructor ticks once
 * so the first second is not blank.
 */
#include "clocklabel.h"

#include <QDateTime>

ClockLabel::ClockLabel(QWidget *parent, const QString &format)
    : QLabel(parent)
    , m_format(format)
{
    setObjectName(QStringLiteral("clockLabel"));
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ClockLabel::tick);
    m_timer.start();
    tick();
}

ClockLabel::~ClockLabel() = default;

void ClockLabel::tick()
{
    setText(QDateTime::currentDateTime().toString(m_format));
}
