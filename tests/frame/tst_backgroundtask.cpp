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
    // runs, and the result arrives in the owner's thread as the work's own type.
    void runsOffThreadAndRefusesSecondStart()
    {
        struct Reading
        {
            int value = 0;
            QString text;
        };
        BackgroundTask task;
        QSignalSpy finished(&task, &BackgroundTask::finished);
        QSignalSpy busy(&task, &BackgroundTask::busyChanged);
        QSemaphore release;
        QThread *worker = nullptr;
        QList<Reading> results;
        QList<QThread *> deliveredIn;
        bool busyAtDelivery = true;
        const auto done = [&](const Reading &reading) {
            results.append(reading);
            deliveredIn.append(QThread::currentThread());
            busyAtDelivery = task.isBusy();
        };
        QVERIFY(task.start(
            [&] {
                worker = QThread::currentThread();
                release.acquire();
                return Reading{42, QStringLiteral("first")};
            },
            done));
        QVERIFY(task.isBusy());
        bool secondRan = false;
        QVERIFY(!task.start([&] { return Reading{1, {}}; }, [&](const Reading &) { secondRan = true; }));
        QVERIFY(!task.start([] {}));
        release.release();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).value, 42);
        QCOMPARE(results.at(0).text, QStringLiteral("first"));
        QCOMPARE(deliveredIn.at(0), QThread::currentThread());
        QVERIFY(worker && worker != QThread::currentThread());
        // The result is delivered once the task is free for the next work.
        QVERIFY(!busyAtDelivery);
        QVERIFY(!secondRan);
        QVERIFY(!task.isBusy());
        QCOMPARE(busy.count(), 2);
        QVERIFY(task.start([] { return Reading{7, QStringLiteral("again")}; }, done));
        QVERIFY(finished.wait(5000));
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(1).text, QStringLiteral("again"));
    }

    // Work without a result still reports its end; waiting for it delivers at once.
    void workWithoutResultAndWaiting()
    {
        BackgroundTask task;
        QSignalSpy finished(&task, &BackgroundTask::finished);
        bool ran = false;
        QVERIFY(task.start([&] { ran = true; }));
        task.waitForFinished();
        QVERIFY(ran);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!task.isBusy());
        int delivered = 0;
        QVERIFY(task.start([] { return 5; }, [&](int value) { delivered = value; }));
        task.waitForFinished();
        QCOMPARE(delivered, 5);
        QCOMPARE(finished.count(), 2);
        QVERIFY(!task.start(std::function<void()>()));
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
            }));
            release.release();
        }
        QVERIFY(ended);
    }
};

QTEST_GUILESS_MAIN(TestBackgroundTask)
#include "tst_backgroundtask.moc"
