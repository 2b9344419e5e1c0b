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
    m_task = task;
    connect(task, &BackgroundTask::busyChanged, this, &LiveTest::busyChanged);
    connect(task, &BackgroundTask::finished, this, &LiveTest::onFinished);
}

bool LiveTest::start(std::function<QVariant()> work, std::function<void(const QVariant &)> done)
{
    if (!m_task || m_task->isBusy())
        return false;
    if (!m_task->start(std::move(work)))
        return false;
    m_done = std::move(done);
    return true;
}

bool LiveTest::isBusy() const
{
    return m_task && m_task->isBusy();
}

void LiveTest::onFinished(const QVariant &result)
{
    if (!m_done)
        return;
    const auto done = std::move(m_done);
    m_done = nullptr;
    done(result);
}
