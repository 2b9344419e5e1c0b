#pragma once

#include <QtGlobal>

#include <deque>

// Durations of the recent successful requests, in milliseconds. min and max cover
// the whole run, not only the durations kept; 0 stands for "none yet".
class ProcessingTimeWindow
{
public:
    static constexpr int Capacity = 1000;

    void add(quint64 duration);
    quint64 min() const { return m_min; }
    quint64 max() const { return m_max; }
    // Integer average of the durations kept; 0 when there are none.
    quint64 average() const;
    int size() const { return static_cast<int>(m_durations.size()); }

private:
    std::deque<quint64> m_durations;
    quint64 m_sum = 0;
    quint64 m_min = 0;
    quint64 m_max = 0;
};
