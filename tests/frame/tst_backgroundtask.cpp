#include "frame/backgroundtask.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

class TestBackgroundTask : public QObject
{
    Q_OBJECT

private slots:
    // The work runs off the owner's thread, a second start is refused while it
    // runs, and the result arrives in the owner's thread.
    void runsOffThreadAndRefusesSecondStart()
    {
        BackgroundTask task;
        QSignalSpy finished(&task, &BackgroundTask::finished);
        QSignalSpy busy(&task, &BackgroundTask::busyChanged);
        QSemaphore release;
        QThread *worker = nullptr;
        QVERIFY(task.start([&] {
            worker = QThread::currentThread();
            release.acquire();
            return QVariant(42);
        }));
        QVERIFY(task.isBusy());
        QVERIFY(!task.start([] { return QVariant(1); }));
        release.release();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 42);
        QVERIFY(worker && worker != QThread::currentThread());
        QVERIFY(!task.isBusy());
        QCOMPARE(busy.count(), 2);
        QVERIFY(task.start([] { return QVariant(QStringLiteral("again")); }));
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(1).at(0).toString(), QStringLiteral("again"));
    }

    // Destroying a task whose work still runs waits for it instead of leaving the
    // thread to write into freed memory.
    void destructionWaitsForWork()
    {
        QSemaphore release;
        bool ended = false;
        {
            BackgroundTask task;
            QVERIFY(task.start([&] {
                release.acquire();
                ended = true;
                return QVariant();
            }));
            release.release();
        }
        QVERIFY(ended);
    }
};

QTEST_GUILESS_MAIN(TestBackgroundTask)
#include "tst_backgroundtask.moc"
