// Calls from several threads at once, each on its own files.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"

namespace {

TEST(CheckThreads, ConcurrentCallsKeepTheirOwnAnswers) {
    std::vector<scratch::install_pair> pairs(4);
    // Version files of 1.0.0 to 4.0.0 beside a module of 2.0.0.
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i].write_versions({2, 0, 0}, {static_cast<int32_t>(i + 1), 0, 0});
    const int32_t expected[] = {-1, 0, 1, 1};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pairs.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 300; ++n)
                if (pairs[i].check() != expected[i]) ++wrong;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
