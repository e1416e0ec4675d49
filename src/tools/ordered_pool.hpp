#pragma once
// Work on a list of items in parallel, results taken in the list's order.
// Each item is claimed in order (`prepare(i)` runs then, one at a time, so it
// may read a sequential source), worked on by any of the threads
// (`work(i, prepared)`), and handed to `take(i, result)` on the calling
// thread strictly in order. At most a small window of results waits at any
// moment, so memory does not grow with the list.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vellix::tools {

// Threads for work that is mostly reading files: the machine's, at most 8.
inline unsigned reading_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : (n > 8 ? 8 : n);
}

// Answers false when `take` answered false (nothing after it was taken).
template <typename Prepare, typename Work, typename Take>
bool for_each_ordered(std::size_t count, unsigned threads, Prepare prepare, Work work, Take take) {
  using Prep = decltype(prepare(std::size_t{0}));
  using Out = decltype(work(std::size_t{0}, std::declval<Prep>()));
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!take(i, work(i, prepare(i)))) return false;
    }
    return true;
  }
  const std::size_t window = static_cast<std::size_t>(threads) * 4;
  // Once the caller has had to wait, it sleeps until a batch is ready, not
  // just the next item: one wake-up per batch instead of one per item keeps
  // the hand-offs cheap when each item is a few system calls of work.
  const std::size_t batch = window / 2;
  std::vector<std::optional<Out>> ring(window);
  std::mutex m;
  std::condition_variable done, space;
  std::size_t next = 0, consumed = 0;
  std::size_t awaited = count;  // the item whose arrival wakes the caller
  std::size_t space_waiters = 0;
  bool stop = false;
  // Item i reuses the slot of item i - window, which must be taken first.
  auto may_claim = [&] { return stop || next >= count || next < consumed + window; };
  auto worker = [&] {
    std::unique_lock lock(m);
    for (;;) {
      if (!may_claim()) {
        ++space_waiters;
        space.wait(lock, may_claim);
        --space_waiters;
      }
      if (stop || next >= count) return;
      const std::size_t i = next++;
      Prep prepared = prepare(i);
      lock.unlock();
      Out out = work(i, std::move(prepared));
      lock.lock();
      ring[i % window] = std::move(out);
      if (i == awaited) done.notify_one();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer threads; the calling thread works too when there are none
    }
  }
  bool ok = true;
  for (std::size_t i = 0; i < count && ok; ++i) {
    std::unique_lock lock(m);
    if (pool.empty() && !ring[i % window] && next == i) {
      // No thread could be started: this thread claims and works the item.
      ++next;
      Prep prepared = prepare(i);
      lock.unlock();
      Out out = work(i, std::move(prepared));
      lock.lock();
      ring[i % window] = std::move(out);
    }
    if (!ring[i % window]) {
      // The last item of the batch, or this one when items finish out of order.
      const std::size_t last = std::min(i + batch, count) - 1;
      awaited = ring[last % window] ? i : last;
      done.wait(lock, [&] { return ring[awaited % window].has_value(); });
      awaited = count;
      // Items finish roughly in order; the rare straggler is waited for alone.
      if (!ring[i % window]) {
        awaited = i;
        done.wait(lock, [&] { return ring[i % window].has_value(); });
        awaited = count;
      }
    }
    Out out = std::move(*ring[i % window]);
    ring[i % window].reset();
    consumed = i + 1;
    if (space_waiters > 0) space.notify_all();
    lock.unlock();
    ok = take(i, std::move(out));
  }
  {
    std::lock_guard lock(m);
    stop = true;
  }
  space.notify_all();
  for (std::thread& t : pool) t.join();
  return ok;
}

}  // namespace vellix::tools
