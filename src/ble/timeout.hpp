#pragma once
// Waits of the link: a sleep, and a time-out that races an operation against a timer started
// with it. The operation wins a tie; the loser is cancelled (every operation of the central
// completes at once when cancelled).
#include <chrono>
#include <optional>
#include <system_error>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quillmoor::ble {

using Millis = std::chrono::milliseconds;

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Throws operation_aborted when the calling task was aborted, so that nothing after a wait
// that an abort ended (a time-out helper, a race of two waits) mistakes it for an outcome.
inline asio::awaitable<void> throw_if_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw std::system_error(asio::error::operation_aborted);
}

template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

// The operation's value, or nothing when the time ran out first.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(limit);
  auto [order, op_error, value, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, optional_of(std::move(op)), asio::experimental::deferred),
          timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)timer_error;
  co_await throw_if_aborted();
  // The operation finished (not cancelled) even when the timer came first: a tie it wins.
  if (!op_error && value) co_return std::move(value);
  co_return std::nullopt;
}

}  // namespace quillmoor::ble
