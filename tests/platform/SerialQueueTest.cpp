#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

using vellomar::platform::ThreadQueue;

namespace {

TEST(ThreadQueueTest, runsWorkInOrderOnItsOwnThreadAndFinishesItBeforeItGoes)
{
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> release;
    {
        ThreadQueue queue(QStringLiteral("org.example.capture"));
        // Hold the queue so everything below is submitted before any of it runs.
        queue.dispatch([gate = release.get_future().share()] { gate.wait(); });
        for (int i = 0; i < 100; ++i) {
            queue.dispatch([&order, &threads, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
        release.set_value();
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 100);
}

} // namespace
