#pragma once

#include "frame/backgroundtask.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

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

    // Runs work in the task's thread and then done with its result in this object's
    // thread; false (nothing runs) while any test runs.
    bool start(std::function<QVariant()> work, std::function<void(const QVariant &)> done);
    bool isBusy() const;
    // True while a test this handle started runs.
    bool isRunning() const { return bool(m_done); }

signals:
    void busyChanged(bool busy);

private:
    void onFinished(const QVariant &result);

    QPointer<BackgroundTask> m_task;
    BackgroundTask *m_ownTask = nullptr;
    std::function<void(const QVariant &)> m_done;
};
