/*
 * Turns a Chip into a compact byte string and back. The bytes carry no field names, tags or
 * version: encode_chip and decode_chip must visit the same fields in the same order, so a change
 * to one needs the same change in the other. Bad input is not reported field by field; the decoder
 * remembers the first failure, carries on with empty or zero values, and decode_chip rejects the
 * whole result at the end.
 */
#include "catalogue/chip_memo.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vellix::catalogue {
namespace {

// Every count and length is a 7-bit varint; a string is its length then its
// bytes; a double its IEEE bits, so a box comes back bit for bit.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}
  // Low seven bits go first, with the high bit set on all but the last byte: 300 becomes 0xAC
  // 0x02, and 0 is a single zero byte.
  void number(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void text(std::string_view s) {
    number(s.size());
    out_.append(s);
  }
  // The sign and exponent sit in the top bits, so even a simple value is long: 1.0 takes nine
  // bytes, a negative number ten.
  void real(double d) { number(std::bit_cast<std::uint64_t>(d)); }

 private:
  std::string& out_;
};

// Consumes in_ from the front. Once ok_ is false it stays false, so callers may read many fields
// and test once.
class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && in_.empty(); }
  std::uint64_t number() {
    std::uint64_t v = 0;
    // Ten bytes at most, at shifts 0 to 63, which is what a full 64-bit value needs. Input that
    // ends early, or a tenth byte that still announces another, falls through to the failure
    // below.
    for (int shift = 0; shift < 64; shift += 7) {
      if (in_.empty()) break;
      const auto byte = static_cast<unsigned char>(in_.front());
      in_.remove_prefix(1);
      v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return v;
    }
    ok_ = false;
    return 0;
  }
  std::string text() {
    const std::uint64_t n = number();
    // The length is compared as 64 bits before it is narrowed to size_t, so a huge value fails
    // here and allocates nothing.
    if (!ok_ || n > in_.size()) {
      ok_ = false;
      return {};
    }
    std::string s(in_.substr(0, static_cast<std::size_t>(n)));
    in_.remove_prefix(static_cast<std::size_t>(n));
    return s;
  }
  double real() { return std::bit_cast<double>(number()); }
  // A count of items that each take at least one byte: never more than is left.
  std::size_t count() {
    // A failed count answers 0, so the loop it controls does not run.
    const std::uint64_t n = number();
    if (n > in_.size()) ok_ = false;
    return ok_ ? static_cast<std::size_t>(n) : 0;
  }
  template <typename Enum>
  Enum choice(Enum last) {
    // The range check comes before the cast, so no value past last becomes an Enum; it relies on
    // the enumerators running from 0 without gaps.
    const std::uint64_t n = number();
    if (n > static_cast<std::uint64_t>(last)) ok_ = false;
    return ok_ ? static_cast<Enum>(n) : Enum{};
  }

 private:
  std::string_view in_;
  bool ok_ = true;
};

}  // namespace

std::string encode_chip(const Chip& chip) {
  std::string out;
  Encoder e(out);
  e.text(chip.mpn);
  e.number(chip.pending ? 1 : 0);
  // Fixed-size arrays are written without a count, so changing the number of kinds or views
  // changes the layout.
  for (const KindStatus& k : chip.kinds) {
    e.number(static_cast<std::uint64_t>(k.state));
    e.text(k.message);
    e.text(k.cause);
  }
  e.text(chip.description);
  e.text(chip.keywords);
  e.text(chip.datasheet);
  e.text(chip.footprint);
  // Optional fields start with a 0 or 1, which tells an absent pin count from a count of zero.
  e.number(chip.pin_count ? 1 : 0);
  if (chip.pin_count) e.number(*chip.pin_count);
  e.number(chip.bbox_mm ? 1 : 0);
  if (chip.bbox_mm) {
    for (const auto& axis : *chip.bbox_mm) {
      e.real(axis[0]);
      e.real(axis[1]);
    }
  }
  e.text(chip.symbol_svg);
  e.text(chip.footprint_svg);
  for (const View& v : chip.views) {
    e.text(v.label);
    e.text(v.file);
  }
  e.number(chip.files.size());
  for (const FileInfo& f : chip.files) {
    e.text(f.name);
    e.number(f.size_bytes);
  }
  e.number(chip.commands.size());
  for (const Command& c : chip.commands) {
    e.text(c.kind);
    e.text(c.tool);
    e.text(c.command);
  }
  e.number(static_cast<std::uint64_t>(chip.check.verdict));
  e.number(chip.check.findings.size());
  for (const CheckFinding& f : chip.check.findings) {
    e.text(f.kind);
    e.text(f.message);
  }
  e.text(chip.check.error);
  e.text(chip.check.fit_svg);
  return out;
}

std::optional<Chip> decode_chip(std::string_view bytes) {
  Decoder d(bytes);
  Chip chip;
  chip.mpn = d.text();
  chip.pending = d.number() != 0;
  for (KindStatus& k : chip.kinds) {
    // The bound must be the last enumerator of KindState; a state added behind it would be
    // refused.
    k.state = d.choice(KindState::no_source);
    k.message = d.text();
    k.cause = d.text();
  }
  chip.description = d.text();
  chip.keywords = d.text();
  chip.datasheet = d.text();
  chip.footprint = d.text();
  if (d.number() != 0) chip.pin_count = static_cast<std::size_t>(d.number());
  if (d.number() != 0) {
    BBox box{};
    for (auto& axis : box) {
      axis[0] = d.real();
      axis[1] = d.real();
    }
    chip.bbox_mm = box;
  }
  chip.symbol_svg = d.text();
  chip.footprint_svg = d.text();
  for (View& v : chip.views) {
    v.label = d.text();
    v.file = d.text();
  }
  // Testing ok() on each pass stops at the first damaged item instead of adding blanks up to n.
  for (std::size_t i = 0, n = d.count(); i < n && d.ok(); ++i) {
    FileInfo f;
    f.name = d.text();
    f.size_bytes = d.number();
    chip.files.push_back(std::move(f));
  }
  for (std::size_t i = 0, n = d.count(); i < n && d.ok(); ++i) {
    Command c;
    c.kind = d.text();
    c.tool = d.text();
    c.command = d.text();
    chip.commands.push_back(std::move(c));
  }
  chip.check.verdict = d.choice(CheckVerdict::error);
  for (std::size_t i = 0, n = d.count(); i < n && d.ok(); ++i) {
    CheckFinding f;
    f.kind = d.text();
    f.message = d.text();
    chip.check.findings.push_back(std::move(f));
  }
  chip.check.error = d.text();
  chip.check.fit_svg = d.text();
  // Leftover bytes are refused as well as truncated ones, so a partly filled chip never gets out.
  if (!d.done()) return std::nullopt;
  return chip;
}

}  // namespace vellix::catalogue
