#include "library/card_memo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "catalogue/chip_memo.hpp"
#include "library/model_probe_run.hpp"
#include "tools/build_config.hpp"
#include "tools/digest.hpp"

namespace vellix::library {
namespace {

// A record: its length as 8 little-endian bytes, then the fields, each
// ended by a NUL but the last (no field but the card holds a NUL: names are
// plain MPNs, the rest digests and numbers).
constexpr std::size_t kMaxRecord = 16u << 20;
constexpr std::size_t kFlushAt = 256u << 10;

void put_length(std::string& out, std::uint64_t n) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

}  // namespace

std::string card_memo_header() {
  // Any rebuild changes the binary, and with it what a card may say.
  struct stat st {};
  std::string self = "unknown";
  if (::stat("/proc/self/exe", &st) == 0) {
    self = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  }
  return "vellix card memo " + std::to_string(catalogue::chip_memo_layout) + " " +
         tools::build::version + " " + self + "\n";
}

std::optional<std::string> card_inputs(const chip::ChipDir& chip) {
  if (!chip.view) return std::nullopt;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string print = chip.view->print();
  // File times move in clock ticks: a file written again within the tick
  // of the look just taken, at the same length, would keep its times. Such a
  // chip gets no memo entry now; it will have settled by the next page.
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  if (chip.view->newest_change_ns() > now_ns - card_settle_ns) return std::nullopt;
  return tools::sha256_hex(print);
}

CardMemoReader::CardMemoReader(const std::filesystem::path& file) {
  // Only a regular file of its own: never through a link, never a FIFO.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (file_ = ::fdopen(fd, "rb")) == nullptr) {
    ::close(fd);
    return;
  }
  const std::string want = card_memo_header();
  std::string head(want.size(), '\0');
  if (std::fread(head.data(), 1, head.size(), file_) != head.size() || head != want) {
    std::fclose(file_);
    file_ = nullptr;
    return;
  }
  have_ = next();
}

CardMemoReader::~CardMemoReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool CardMemoReader::next() {
  if (file_ == nullptr) return false;
  unsigned char len[8];
  if (std::fread(len, 1, 8, file_) != 8) return false;
  std::uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | len[i];
  if (n > kMaxRecord) return false;
  std::string record(static_cast<std::size_t>(n), '\0');
  if (std::fread(record.data(), 1, record.size(), file_) != record.size()) return false;
  std::string* fields[] = {&mpn_, &card_.inputs, &card_.probe_digest, &card_.probe_stamp};
  std::size_t at = 0;
  for (std::string* field : fields) {
    const auto end = record.find('\0', at);
    if (end == std::string::npos) return false;
    field->assign(record, at, end - at);
    at = end + 1;
  }
  card_.card.assign(record, at);
  return true;
}

std::optional<MemoCard> CardMemoReader::candidate(const std::string& mpn) {
  // A damaged memo stops being read: what follows the damage is not trusted.
  while (have_ && mpn_ < mpn) have_ = next();
  if (!have_ || mpn_ != mpn) return std::nullopt;
  MemoCard out = std::move(card_);
  have_ = next();
  return out;
}

bool memo_holds(const MemoCard& card, const std::string& inputs, const ProbeStamps& probes) {
  if (card.inputs != inputs) return false;
  return card.probe_digest.empty() || probes.stamp(card.probe_digest) == card.probe_stamp;
}

CardMemoWriter::CardMemoWriter(const std::filesystem::path& file) : out_(file) {
  buffer_ = card_memo_header();
}

void CardMemoWriter::add(const std::string& mpn, const MemoCard& card) {
  if (failed_) return;
  const std::size_t size = mpn.size() + card.inputs.size() + card.probe_digest.size() +
                           card.probe_stamp.size() + card.card.size() + 4;
  if (size > kMaxRecord) return;  // never read back: the chip is simply read afresh
  put_length(buffer_, size);
  for (const std::string* field : {&mpn, &card.inputs, &card.probe_digest, &card.probe_stamp}) {
    buffer_ += *field;
    buffer_ += '\0';
  }
  buffer_ += card.card;
  if (buffer_.size() >= kFlushAt) {
    failed_ = !out_.write(buffer_);
    buffer_.clear();
  }
}

void CardMemoWriter::commit() {
  if (failed_) return;
  if (!out_.write(buffer_) || !out_.commit()) failed_ = true;
  buffer_.clear();
}

}  // namespace vellix::library
