/*
 * Reads the wait limit from the options, waits that long for a chip's lock and hands the lock to
 * the caller. Each way of not getting it prints its reason and ends the process, so a caller that
 * gets control back may go on to render.
 */
#include "cli/chip_turn.hpp"

#include <charconv>
#include <chrono>

#include "chip/layout.hpp"
#include "cli/console.hpp"

namespace vellix::cli {
namespace {

// 24 hours: 24 * 3600 = 86400.
constexpr long max_wait_seconds = 86400;

}  // namespace

chip::ChipLock take_chip_turn(const Cli& cli, const std::string& mpn, std::string_view failed) {
  const std::string& text = cli.value("wait");
  long seconds = -1;
  // Parsing stops at the first character that is not part of the number, so the end is compared as
  // well: `90s` yields 90 but stops before the `s` and is refused. Empty text fails through the
  // error code.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0 ||
      seconds > max_wait_seconds) {
    error_line("--wait wants whole seconds from 0 to " + std::to_string(max_wait_seconds) +
               ", not `" + text + "`");
    exit_with(2);
  }
  // Whoever holds the lock cannot be known: any process that may open the
  // lock file can hold it, a render of ours being only the likeliest.
  const std::string why = "the chip is locked (another process holds " + mpn + "/" +
                          chip::lock_file + ", most likely a vellix render of it)";
  // The callback only announces the wait. It captures by reference, which is sound as long as it
  // is called during this call, while `why` and `seconds` are alive.
  chip::ChipTurn turn = chip::wait_for_chip(mpn, std::chrono::seconds(seconds), [&] {
    warn_line(mpn + ": " + why + "; waiting up to " + std::to_string(seconds) + " s (--wait)");
  });
  if (turn.refused) {
    error_line(std::string(failed) + ": cannot lock the chip: " + turn.refused->message());
    exit_with(1);
  }
  if (turn.timed_out) {
    error_line(std::string(failed) + ": " + why + " after " + std::to_string(seconds) +
               " s; nothing rendered");
    hint_line("Run it again once the other render is done, or give a longer --wait.");
    exit_with(1);
  }
  return std::move(turn.lock);
}

}  // namespace vellix::cli
