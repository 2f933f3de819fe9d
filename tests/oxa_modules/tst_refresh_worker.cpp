// Refresh threads of the drivers: one refresh at a time, a bounded stop, and no callback once a
// stop has returned.

#include "oxa_modules/refresh_worker.h"

#include <QtTest>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

class TestRefreshWorker : public QObject {
    Q_OBJECT

private slots:
    void refusesWhileRunningAndStartsAgainAfter();
    void concurrentStartsStartOne();
    void stopDuringBodySkipsCallback();
    void stopWaitsForCallbackInProgress();
    void stopGivesUpAfterTimeout();
    void stopWithoutRefresh();
    void throwingBodyStillFinishes();
};

void TestRefreshWorker::refusesWhileRunningAndStartsAgainAfter()
{
    RefreshWorker worker;
    std::atomic<bool> release{false};
    QVERIFY(worker.try_start([&](RefreshTicket&) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    }));
    QVERIFY(worker.is_running());
    QVERIFY(!worker.try_start([](RefreshTicket&) {}));
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!worker.is_running(), 2000);
    QVERIFY(worker.try_start([](RefreshTicket&) {}));
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
}

void TestRefreshWorker::concurrentStartsStartOne()
{
    RefreshWorker worker;
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    constexpr int callers = 8;
    std::latch go(callers);
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            if (worker.try_start([&](RefreshTicket&) {
                    ++started;
                    while (!release)
                        std::this_thread::sleep_for(1ms);
                }))
                ++accepted;
        });
    }
    for (auto& t : threads)
        t.join();
    QCOMPARE(accepted.load(), 1);
    release = true;
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
    QCOMPARE(started.load(), 1);
}

void TestRefreshWorker::stopDuringBodySkipsCallback()
{
    RefreshWorker worker;
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto in_body = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(worker.try_start([called, in_body](RefreshTicket& ticket) {
        *in_body = true;
        std::this_thread::sleep_for(100ms); // the reads
        ticket.run_callback([called] { *called = true; });
    }));
    QTRY_VERIFY(in_body->load());
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
    QVERIFY(!called->load());
}

void TestRefreshWorker::stopWaitsForCallbackInProgress()
{
    RefreshWorker worker;
    auto in_callback = std::make_shared<std::atomic<bool>>(false);
    auto callback_done = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(worker.try_start([=](RefreshTicket& ticket) {
        ticket.run_callback([=] {
            *in_callback = true;
            std::this_thread::sleep_for(100ms);
            *callback_done = true;
        });
    }));
    QTRY_VERIFY(in_callback->load());
    worker.stop(1000ms);
    // Once stop() returned, the callback that was running has ended.
    QVERIFY(callback_done->load());
}

void TestRefreshWorker::stopGivesUpAfterTimeout()
{
    RefreshWorker worker;
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(worker.try_start([=](RefreshTicket& ticket) {
        while (!*release)
            std::this_thread::sleep_for(1ms);
        ticket.run_callback([=] { *called = true; });
        *ended = true;
    }));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(worker.stop(200ms), RefreshWorker::StopResult::StillRunning);
    QVERIFY(timer.elapsed() >= 190);
    // The handle is forgotten: a new refresh may start beside the leftover one.
    QVERIFY(!worker.is_running());
    release->store(true);
    QTRY_VERIFY(ended->load());
    QVERIFY(!called->load());
}

void TestRefreshWorker::stopWithoutRefresh()
{
    RefreshWorker worker;
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::NotStarted);
    QVERIFY(worker.try_start([](RefreshTicket&) {}));
    QTRY_VERIFY(!worker.is_running());
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::NotStarted);
}

void TestRefreshWorker::throwingBodyStillFinishes()
{
    RefreshWorker worker;
    QVERIFY(worker.try_start([](RefreshTicket&) { throw std::runtime_error("boom"); }));
    QTRY_VERIFY(!worker.is_running());
    QVERIFY(worker.try_start([](RefreshTicket&) {}));
    QCOMPARE(worker.stop(1000ms), RefreshWorker::StopResult::Finished);
}

QTEST_GUILESS_MAIN(TestRefreshWorker)
#include "tst_refresh_worker.moc"
