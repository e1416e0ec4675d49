#pragma once
// The cards of the last catalogue, kept in its data generation, so that the
// next page takes every chip whose directory did not change from there
// instead of reading and checking it again. A card is taken only when every
// entry of the chip's directory is as it was (identity, size, both times),
// the model measurement it used is the same cache entry, and the program that
// made it is this very binary; anything else, or any doubt about the memo
// file itself, and the chip is read afresh.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "catalogue/catalogue.hpp"
#include "chip/layout.hpp"
#include "library/model_probe_run.hpp"
#include "tools/atomic_file.hpp"

namespace vellix::library {

inline constexpr const char* card_memo_file = "cards.memo";

// A chip whose directory changed this recently is not remembered.
inline constexpr std::int64_t card_settle_ns = 50'000'000;

// What a card depends on, as one digest, for a chip opened with a view;
// nothing without one, or when an entry changed within card_settle_ns (such
// a chip is read afresh, and not remembered).
std::optional<std::string> card_inputs(const chip::ChipDir& chip);

// One chip's card as remembered.
struct MemoCard {
  std::string inputs;        // card_inputs when it was made
  std::string probe_digest;  // the model digest its check looked up; "" none
  std::string probe_stamp;   // ProbeStamps::stamp(probe_digest) then
  std::string card;          // catalogue::encode_chip
};

// Reads a memo front to back, in the page's order of chips.
class CardMemoReader {
 public:
  // An absent, foreign or damaged memo reads as holding no cards.
  explicit CardMemoReader(const std::filesystem::path& file);
  ~CardMemoReader();
  CardMemoReader(const CardMemoReader&) = delete;
  CardMemoReader& operator=(const CardMemoReader&) = delete;

  // The card remembered for `mpn`, whether or not it still holds; chips
  // must be asked for in ascending order.
  std::optional<MemoCard> candidate(const std::string& mpn);

 private:
  bool next();  // reads the following record into mpn_/card_; false at the end

  std::FILE* file_ = nullptr;
  std::string mpn_;
  MemoCard card_;
  bool have_ = false;
};

// True when `card` still holds for a chip whose card_inputs are `inputs`.
bool memo_holds(const MemoCard& card, const std::string& inputs, const ProbeStamps& probes);

// Writes a memo as the page is written; a failure only costs the memo.
class CardMemoWriter {
 public:
  explicit CardMemoWriter(const std::filesystem::path& file);
  void add(const std::string& mpn, const MemoCard& card);
  // Puts the memo in place, or drops it when any write failed.
  void commit();

 private:
  tools::AtomicFile out_;
  std::string buffer_;
  bool failed_ = false;
};

// The first line of a memo: its layout and the binary that wrote it.
std::string card_memo_header();

}  // namespace vellix::library
