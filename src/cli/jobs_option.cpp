/*
 * Turns the text of `--jobs` into a checked number.
 */
#include "cli/jobs_option.hpp"

#include <charconv>
#include <string>

#include "cli/console.hpp"

namespace vellix::cli {

unsigned read_jobs(const Cli& cli) {
  const std::string& jobs_text = cli.value("jobs");
  unsigned jobs = 0;
  const char* end = jobs_text.data() + jobs_text.size();
  const auto [ptr, ec] = std::from_chars(jobs_text.data(), end, jobs);
  // from_chars stops at the first non-digit, so "4x" leaves ptr short of end; an empty text, "-1"
  // or an overflowing number sets ec.
  if (ec != std::errc() || ptr != end || jobs < 1 || jobs > max_jobs) {
    error_line("--jobs wants a whole number from 1 to " + std::to_string(max_jobs) + ", not `" +
               jobs_text + "`");
    exit_with(2);
  }
  return jobs;
}

}  // namespace vellix::cli
