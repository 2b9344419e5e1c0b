/*
 * Keeps a running sum beside a bounded queue of durations, so the average needs no loop, while the
 * extremes outlive the entries that leave.
 */
#include "processingtimewindow.h"

void ProcessingTimeWindow::add(quint64 duration)
{
    if (m_durations.size() >= Capacity) {
        m_sum -= m_durations.front();
        m_durations.pop_front();
    }
    m_durations.push_back(duration);
    m_sum += duration;
    if (m_min == 0 || duration < m_min)
        m_min = duration;
    if (m_max == 0 || duration > m_max)
        m_max = duration;
}

quint64 ProcessingTimeWindow::average() const
{
    return m_durations.empty() ? 0 : m_sum / m_durations.size();
}
