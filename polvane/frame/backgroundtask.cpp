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

bool BackgroundTask::start(std::function<QVariant()> work)
{
    if (m_thread || !work)
        return false;
    m_thread = QThread::create([this, work = std::move(work)] { m_result = work(); });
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
    const QVariant result = std::move(m_result);
    m_result = QVariant();
    emit busyChanged(false);
    emit finished(result);
}
