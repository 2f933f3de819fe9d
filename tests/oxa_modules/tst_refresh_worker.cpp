// Refresh threads of the drivers: one refresh at a time, a bounded stop, and no callback once a
// stop has returned.

#include "oxa_modules/refresh_worker.h"

#include <QtTest>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Each slot runs one scenario against a fresh RefreshWorker. Where a body may still run after
// stop() returned, its flags are captured by shared_ptr so they outlive the test's locals.
class TestRefreshWorker : public QObject {
    Q_OBJECT

private slots:
    void refusesWhileRunningAndStartsAgainAfter();
    void concurrentStartsStartOne();
    void stopDuringBodySkipsCallback();
    void stopWaitsForCallbackInProgress();
    void stopGivesUpAfterTimeout();
    void startDuringStopIsRefused();
    void stopWithoutRefresh();
    void throwingBodyStillFinishes();
    void stopOnTheRefreshThreadDoesNotWait_data();
    void stopOnTheRefreshThreadDoesNotWait();
};

// The body spins on release, so the second try_start meets a refresh that is still running and
// must return false. After release, is_running() must drop within 2 s and a new start must be
// accepted.
void TestRefreshWorker::refusesWhileRunningAndStartsAgainAfter()
{
    RefreshWorker worker;
    std::atomic<bool> release{false};
    QVERIFY(worker.try_start([&](ThreadTicket&) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    }));
    QVERIFY(worker.is_running());
    QVERIFY(!worker.try_start([](ThreadTicket&) {}));
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!worker.is_running(), 2000);
    QVERIFY(worker.try_start([](ThreadTicket&) {}));
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
}

// Eight threads call try_start together. Exactly one call must be accepted and exactly one body
// must run.
void TestRefreshWorker::concurrentStartsStartOne()
{
    RefreshWorker worker;
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    constexpr int callers = 8;
    // Each thread waits at the latch until all eight have arrived, so the calls overlap as closely
    // as the scheduler allows.
    std::latch go(callers);
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            if (worker.try_start([&](ThreadTicket&) {
                    ++started;
                    while (!release)
                        std::this_thread::sleep_for(1ms);
                }))
                ++accepted;
        });
    }
    // The accepted body is still spinning while the threads are joined, so the other seven calls
    // all met a running refresh.
    for (auto& t : threads)
        t.join();
    QCOMPARE(accepted.load(), 1);
    release = true;
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
    // started is read after stop() returned Finished, so the accepted body has certainly begun by
    // then.
    QCOMPARE(started.load(), 1);
}

// stop() is called while the body sleeps before run_callback. It must finish within 1 s and the
// callback must never run.
void TestRefreshWorker::stopDuringBodySkipsCallback()
{
    RefreshWorker worker;
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto in_body = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(worker.try_start([called, in_body](ThreadTicket& ticket) {
        *in_body = true;
        std::this_thread::sleep_for(100ms); // the reads
        ticket.run_callback([called] { *called = true; });
    }));
    // Waiting for in_body makes stop() land during the 100 ms sleep and not before the body
    // starts.
    QTRY_VERIFY(in_body->load());
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
    QVERIFY(!called->load());
}

// Here the callback is already running when stop() is called, so stop() may return only after the
// callback has ended.
void TestRefreshWorker::stopWaitsForCallbackInProgress()
{
    RefreshWorker worker;
    auto in_callback = std::make_shared<std::atomic<bool>>(false);
    auto callback_done = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(worker.try_start([=](ThreadTicket& ticket) {
        ticket.run_callback([=] {
            *in_callback = true;
            std::this_thread::sleep_for(100ms);
            *callback_done = true;
        });
    }));
    QTRY_VERIFY(in_callback->load());
    // Only the order is checked here, so the StopResult is not compared.
    worker.stop(1000ms);
    // Once stop() returned, the callback that was running has ended.
    QVERIFY(callback_done->load());
}

// The body ignores cancellation and waits on release, so stop(200ms) must time out with
// StillRunning after about the full 200 ms. Once the body is released, its run_callback must still
// not call the callback.
void TestRefreshWorker::stopGivesUpAfterTimeout()
{
    RefreshWorker worker;
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(worker.try_start([=](ThreadTicket& ticket) {
        while (!*release)
            std::this_thread::sleep_for(1ms);
        ticket.run_callback([=] { *called = true; });
        *ended = true;
    }));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(worker.stop(200ms), RefreshWorker::StopResult::StillRunning);
    // The bound is 190 rather than 200 ms, so a timer reading a few milliseconds short of the
    // timeout still passes.
    QVERIFY(timer.elapsed() >= 190);
    // The handle is forgotten: a new refresh may start beside the leftover one.
    QVERIFY(!worker.is_running());
    release->store(true);
    QTRY_VERIFY(ended->load());
    QVERIFY(!called->load());
}

void TestRefreshWorker::startDuringStopIsRefused()
{
    // A second thread asks for a refresh while stop() waits for the running one. It must be
    // refused: its callback would run after stop() returned.
    RefreshWorker worker;
    auto cancel_seen = std::make_shared<std::atomic<bool>>(false);
    auto attempt_done = std::make_shared<std::atomic<bool>>(false);
    // The body waits until stop() has set cancellation, signals cancel_seen, then holds for up to
    // 2 s until the asker's try_start has returned, so that try_start falls inside stop()'s wait.
    QVERIFY(worker.try_start([cancel_seen, attempt_done](ThreadTicket& ticket) {
        while (!ticket.cancelled())
            std::this_thread::sleep_for(1ms);
        *cancel_seen = true; // stop() is waiting now
        // The 2 s cap is below stop()'s 3 s timeout, so the body ends and stop() can still return
        // Finished even if the asker never reports.
        for (int i = 0; i < 2000 && !*attempt_done; ++i)
            std::this_thread::sleep_for(1ms);
    }));
    auto callbacks = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> accepted{false};
    std::thread asker([&] {
        while (!*cancel_seen)
            std::this_thread::sleep_for(1ms);
        accepted = worker.try_start(
            [callbacks](ThreadTicket& ticket) { ticket.run_callback([callbacks] { ++*callbacks; }); });
        *attempt_done = true;
    });
    QCOMPARE(worker.stop(3000ms), RefreshWorker::StopResult::Finished);
    asker.join();
    QVERIFY(!accepted.load());
    // The 50 ms pause would give a wrongly accepted refresh time to run its callback before the
    // count is checked.
    std::this_thread::sleep_for(50ms);
    QCOMPARE(callbacks->load(), 0);
    // Once the stop is over, refreshes start again.
    QVERIFY(worker.try_start([](ThreadTicket&) {}));
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
}

// stop() with nothing started returns NotStarted. After a finished refresh the first stop()
// returns Finished and the next one NotStarted again.
void TestRefreshWorker::stopWithoutRefresh()
{
    RefreshWorker worker;
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::NotStarted);
    QVERIFY(worker.try_start([](ThreadTicket&) {}));
    QTRY_VERIFY(!worker.is_running());
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::NotStarted);
}

// A body that throws must still leave the worker not running, with a new start accepted.
void TestRefreshWorker::throwingBodyStillFinishes()
{
    RefreshWorker worker;
    QVERIFY(worker.try_start([](ThreadTicket&) { throw std::runtime_error("boom"); }));
    QTRY_VERIFY(!worker.is_running());
    QVERIFY(worker.try_start([](ThreadTicket&) {}));
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
}

void TestRefreshWorker::stopOnTheRefreshThreadDoesNotWait_data()
{
    QTest::addColumn<bool>("from_callback");
    // A callback that closes its driver, and a driver whose last owner is the refresh body, so
    // that it is destroyed (and closed) on the refresh thread once the body has been released.
    QTest::newRow("from the callback") << true;
    QTest::newRow("body released on the refresh thread") << false;
}

// In both rows stop() runs on the refresh thread with a 1 s timeout. Finishing in under 500 ms
// shows it did not wait for its own thread.
void TestRefreshWorker::stopOnTheRefreshThreadDoesNotWait()
{
    QFETCH(bool, from_callback);

    struct Closer {
        RefreshWorker* worker;
        std::shared_ptr<std::atomic<qint64>> stop_ms;
        void close()
        {
            QElapsedTimer timer;
            timer.start();
            worker->stop(1000ms);
            *stop_ms = timer.elapsed();
        }
    };

    RefreshWorker worker;
    // -1 marks that close() has not run yet, so the poll below waits until the stop has finished.
    auto stop_ms = std::make_shared<std::atomic<qint64>>(-1);
    if (from_callback) {
        QVERIFY(worker.try_start([&worker, stop_ms](ThreadTicket& ticket) {
            ticket.run_callback([&] { Closer{&worker, stop_ms}.close(); });
        }));
    } else {
        struct ClosesOnRelease {
            Closer closer;
            ~ClosesOnRelease() { closer.close(); }
        };
        // After the move the body closure holds the only shared_ptr, so ~ClosesOnRelease, and with
        // it stop(), runs wherever that closure is destroyed.
        auto owner = std::make_shared<ClosesOnRelease>(ClosesOnRelease{{&worker, stop_ms}});
        QVERIFY(worker.try_start([owner = std::move(owner)](ThreadTicket&) {}));
    }
    QTRY_VERIFY_WITH_TIMEOUT(stop_ms->load() >= 0, 3000);
    QVERIFY2(stop_ms->load() < 500, "a stop on the refresh thread waited for itself");
    // Even after a stop issued from its own thread, the worker must still reach the not-running
    // state.
    QTRY_VERIFY(!worker.is_running());
}

QTEST_GUILESS_MAIN(TestRefreshWorker)
#include "tst_refresh_worker.moc"
