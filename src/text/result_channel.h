#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavelmorn {

// Why a receive gave no value.
enum class ReceiveFailure : std::uint8_t {
    // The time limit ran out first.
    Timeout,
    // The sending end is gone without having sent anything: its thread ended without an answer.
    Disconnected,
};

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
};

}  // namespace detail

// The sending end of a channel for one answer from a worker thread. Destroying it without sending
// tells the receiver that no answer will come.
template <typename T>
class ResultSender {
  public:
    explicit ResultSender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    ResultSender(ResultSender&&) noexcept = default;
    ResultSender& operator=(ResultSender&&) = delete;
    ResultSender(const ResultSender&) = delete;
    ResultSender& operator=(const ResultSender&) = delete;
    ~ResultSender() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->sender_alive = false;
        }
        m_state->changed.notify_all();
    }

    // Hands the answer over; false (and the answer dropped) when the receiver has stopped waiting.
    bool send(T value) {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive || m_state->value) return false;
            m_state->value.emplace(std::move(value));
        }
        m_state->changed.notify_all();
        return true;
    }

  private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// The receiving end. Once it is destroyed, later sends are refused.
template <typename T>
class ResultReceiver {
  public:
    explicit ResultReceiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    ResultReceiver(ResultReceiver&&) noexcept = default;
    ResultReceiver& operator=(ResultReceiver&&) = delete;
    ResultReceiver(const ResultReceiver&) = delete;
    ResultReceiver& operator=(const ResultReceiver&) = delete;
    ~ResultReceiver() {
        if (!m_state) return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        m_state->value.reset();
    }

    // Waits at most `limit` for the answer. An answer already there is taken even with a zero limit.
    template <typename Rep, typename Period>
    std::expected<T, ReceiveFailure> receive_for(std::chrono::duration<Rep, Period> limit) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_until(lock, until, [&] { return m_state->value || !m_state->sender_alive; });
        if (m_state->value) {
            T value = std::move(*m_state->value);
            m_state->value.reset();
            return value;
        }
        if (!m_state->sender_alive) return std::unexpected(ReceiveFailure::Disconnected);
        return std::unexpected(ReceiveFailure::Timeout);
    }

  private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
std::pair<ResultSender<T>, ResultReceiver<T>> make_result_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {ResultSender<T>(state), ResultReceiver<T>(state)};
}

}  // namespace tavelmorn
