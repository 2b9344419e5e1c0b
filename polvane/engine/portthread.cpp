#include "portthread.h"
#include "pollingpriority.h"
#include "scheduler.h"
#include "worker.h"

#include "config/port.h"
#include "config/tag.h"
#include "frame/debuglog.h"

PortThread::PortThread(QObject *parent)
    : QThread(parent)
{
    PV_INFO(QStringLiteral("creating port thread"));
    m_worker = new Worker;
    connect(m_worker, &Worker::requestProcessed, this, &PortThread::requestProcessed, Qt::DirectConnection);
    m_scheduler = new Scheduler(m_worker);
    m_worker->moveToThread(this);
    m_scheduler->moveToThread(this);
}

PortThread::~PortThread()
{
    PV_INFO(QStringLiteral("destroying port thread"));
    wait();
    // Pairs with the release at the end of run(): QThread::wait() synchronises out of
    // ThreadSanitizer's sight.
    (void)m_ended.load(std::memory_order_acquire);
    // The loop has ended, so nothing of this thread touches the scheduler any more.
    m_scheduler->stop();
    m_worker->stop();
    m_worker->wait();
    // Their thread has ended: there is no event loop left to run a deferred deletion.
    delete m_scheduler;
    delete m_worker;
}

void PortThread::setPort(Port *port)
{
    PV_INFO(QStringLiteral("set port '%1'").arg(port ? port->name() : QString()));
    m_scheduler->clear();
    if (port) {
        const QList<Tag *> tags = port->activeTags();
        for (Tag *tag : tags)
            m_scheduler->addTag(tag);
        setObjectName(QStringLiteral("port ") + port->name());
        m_worker->setObjectName(QStringLiteral("worker ") + port->name());
    }
    m_port = port;
}

void PortThread::setClearQueue(bool on)
{
    m_scheduler->setClearQueue(on);
}

void PortThread::run()
{
    pollingpriority::lowerCurrentThread();
    PV_INFO(QStringLiteral("port thread running"));
    onStarted();
    exec();
    // Timers belong to this thread: stop them here, before the thread is gone.
    m_scheduler->stop();
    m_ended.store(true, std::memory_order_release);
}

void PortThread::onStarted()
{
    PV_INFO(QStringLiteral(" starting scheduler"));
    m_scheduler->start();
    PV_INFO(QStringLiteral(" starting worker"));
    m_worker->start(priority());
}

quint64 PortThread::scheduledCount() const { return m_worker->scheduledCount(); }
quint64 PortThread::processedCount() const { return m_worker->processedCount(); }
quint64 PortThread::droppedCount() const { return m_worker->droppedCount(); }
quint64 PortThread::minProcessingTime() const { return m_worker->minProcessingTime(); }
quint64 PortThread::averageProcessingTime() const { return m_worker->averageProcessingTime(); }
quint64 PortThread::maxProcessingTime() const { return m_worker->maxProcessingTime(); }
