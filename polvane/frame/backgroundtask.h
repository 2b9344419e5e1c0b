#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QThread;

// Runs one piece of work at a time in a thread of its own and hands its result back
// to the thread that owns the task (the user-interface thread for the property
// pages), so that a test read, a port check or a scan never blocks the window.
// A second start while the work runs is refused.
//
// The result crosses as the work's own type: the work writes it into a slot that
// only the finished thread and then the owner's thread touch (the thread has ended
// before the owner reads it), so no name table and no pointer cast stand between.
class BackgroundTask : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackgroundTask)

public:
    explicit BackgroundTask(QObject *parent = nullptr);
    // Waits for running work to end; its result is dropped.
    ~BackgroundTask() override;

    // Starts work that has no result; false (and nothing runs) while earlier work is
    // still running.
    bool start(std::function<void()> work);
    // Starts work that returns a result; done is then called with it in the task's
    // thread, after busyChanged(false) and before finished(). False (and neither
    // runs) while earlier work is still running.
    template <typename Work, typename Done>
    bool start(Work work, Done done);
    bool isBusy() const { return m_thread != nullptr; }
    // Blocks until the running work has ended and its result was delivered.
    void waitForFinished();

signals:
    void busyChanged(bool busy);
    void finished();

private:
    bool run(std::function<void()> work, std::function<void()> deliver);
    void deliver();

    QThread *m_thread = nullptr;
    std::function<void()> m_deliver;
};

template <typename Work, typename Done>
bool BackgroundTask::start(Work work, Done done)
{
    using Result = std::invoke_result_t<Work &>;
    static_assert(!std::is_void_v<Result>, "work without a result starts with start(work)");
    static_assert(std::is_invocable_v<Done &, const Result &>, "done takes the work's result");
    auto slot = std::make_shared<std::optional<Result>>();
    return run([slot, work = std::move(work)]() mutable { slot->emplace(work()); },
               [slot, done = std::move(done)]() mutable {
                   if (slot->has_value())
                       done(std::as_const(**slot));
               });
}
