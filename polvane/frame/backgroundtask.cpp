#include "backgroundtask.h"

#include <QThread>

BackgroundTask::BackgroundTask(QObject *parent)
    : QObject(parent)
{
}

BackgroundTask::~BackgroundTask()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool BackgroundTask::start(std::function<void()> work)
{
    if (!work)
        return false;
    return run(std::move(work), nullptr);
}

bool BackgroundTask::run(std::function<void()> work, std::function<void()> deliver)
{
    if (m_thread)
        return false;
    m_thread = QThread::create(std::move(work));
    m_thread->setObjectName(QStringLiteral("background task"));
    m_deliver = std::move(deliver);
    // The thread's finished signal comes from the thread itself; queue the delivery
    // into the task's own thread.
    connect(m_thread, &QThread::finished, this, &BackgroundTask::deliver, Qt::QueuedConnection);
    m_thread->start();
    emit busyChanged(true);
    return true;
}

void BackgroundTask::waitForFinished()
{
    if (!m_thread)
        return;
    m_thread->wait();
    deliver();
}

void BackgroundTask::deliver()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // Taken first: done may start the next work, which brings its own.
    const std::function<void()> deliverResult = std::exchange(m_deliver, nullptr);
    emit busyChanged(false);
    if (deliverResult)
        deliverResult();
    emit finished();
}
