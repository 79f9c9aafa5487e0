/*
 * Pins down the one-shot channel that hands a result between threads: an answer, a timeout and a
 * vanished sender are told apart, and sending reports whether anyone is still there to receive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "text/result_channel.h"

namespace tavelmorn {
namespace {

using namespace std::chrono_literals;

TEST(TextResultChannel, AnAnswerAlreadyThereIsTakenEvenWithAZeroLimit) {
    auto [sender, receiver] = make_result_channel<std::string>();
    EXPECT_TRUE(sender.send("answer"));
    EXPECT_EQ(receiver.receive_for(0ms), "answer");
}

TEST(TextResultChannel, TellsATimeoutFromASenderThatWentAwayWithoutAnswering) {
    auto [sender, receiver] = make_result_channel<int>();
    EXPECT_EQ(receiver.receive_for(5ms).error(), ReceiveFailure::Timeout);
    { auto gone = std::move(sender); }
    // The earlier timeout leaves the receiver usable. The hour makes a missed disconnect show up
    // as a hang, not as a Timeout.
    EXPECT_EQ(receiver.receive_for(1h).error(), ReceiveFailure::Disconnected);
}

TEST(TextResultChannel, AnAnswerFromAnotherThreadWakesTheWait) {
    auto [sender, receiver] = make_result_channel<int>();
    std::thread worker([s = std::move(sender)]() mutable { s.send(7); });
    EXPECT_EQ(receiver.receive_for(1h), 7);
    worker.join();
}

TEST(TextResultChannel, RefusesAnAnswerOnceTheReceiverHasStoppedWaiting) {
    std::optional<ResultSender<int>> sender;
    {
        auto [s, receiver] = make_result_channel<int>();
        // Moving the sender out lets it outlive the receiver, which is destroyed at the end of
        // this block.
        sender.emplace(std::move(s));
    }
    EXPECT_FALSE(sender->send(1));
}

}  // namespace
}  // namespace tavelmorn
