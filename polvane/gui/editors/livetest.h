#pragma once

#include "frame/backgroundtask.h"

#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

// A page's handle on the property area's one background task: the page starts its
// test through it and gets the result back in the user-interface thread, while the
// other pages only see that the task is busy. One test runs at a time in the whole
// area, so two tests never share a port's connection.
class LiveTest : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveTest)

public:
    // Until setTask() the page has a task of its own.
    explicit LiveTest(QObject *parent = nullptr);
    ~LiveTest() override;

    void setTask(BackgroundTask *task);
    BackgroundTask *task() const { return m_task; }

    // Runs work in the task's thread and then done with its result (the work's own
    // type) in this object's thread; false (nothing runs) while any test runs. done
    // is dropped when this handle goes, or moves to another task, before the end.
    template <typename Work, typename Done>
    bool start(Work work, Done done);
    bool isBusy() const;
    // True while a test this handle started runs.
    bool isRunning() const { return m_running != 0; }

signals:
    void busyChanged(bool busy);

private:
    // Whether the test numbered run is still this handle's running test; it is then
    // over.
    bool finishRun(quint64 run);

    QPointer<BackgroundTask> m_task;
    BackgroundTask *m_ownTask = nullptr;
    quint64 m_lastRun = 0;
    quint64 m_running = 0; // the number of the running test, 0 when none
};

template <typename Work, typename Done>
bool LiveTest::start(Work work, Done done)
{
    if (!m_task || m_task->isBusy())
        return false;
    using Result = std::invoke_result_t<Work &>;
    const quint64 run = m_lastRun + 1;
    QPointer<LiveTest> self = this;
    const bool started = m_task->start(std::move(work), [self, run, done = std::move(done)](const Result &result) mutable {
        if (self && self->finishRun(run))
            done(result);
    });
    if (started)
        m_running = m_lastRun = run;
    return started;
}
