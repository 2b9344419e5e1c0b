/*
 * Ties a page's handle to a background task and passes on its busy signal. Changing the task
 * forgets the running test, so its late result is refused by finishRun.
 */
#include "livetest.h"

#include "frame/backgroundtask.h"

LiveTest::LiveTest(QObject *parent)
    : QObject(parent)
    , m_ownTask(new BackgroundTask(this))
{
    setTask(m_ownTask);
}

LiveTest::~LiveTest() = default;

void LiveTest::setTask(BackgroundTask *task)
{
    if (m_task == task || !task)
        return;
    if (m_task)
        disconnect(m_task, nullptr, this, nullptr);
    // A test still running in the old task no longer reports here.
    m_running = 0;
    m_task = task;
    connect(task, &BackgroundTask::busyChanged, this, &LiveTest::busyChanged);
}

bool LiveTest::isBusy() const
{
    return m_task && m_task->isBusy();
}

// Accepts a number once: with m_running at 3, run 3 passes and sets it to 0, and a second 3 is
// refused.
bool LiveTest::finishRun(quint64 run)
{
    if (m_running == 0 || m_running != run)
        return false;
    m_running = 0;
    return true;
}
