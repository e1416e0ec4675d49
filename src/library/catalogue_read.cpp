/*
 * Gathers what the catalogue shows of each chip and writes it as one page plus a directory of data
 * files. write_catalogue lists the library, takes each chip either from the previous run's memo or
 * through read_catalogue_chip, and hands them in listing order to the page writer. The data goes
 * into a new generation directory, and the page that names it is written last, so a run that fails
 * midway leaves the old page with its own data. The next run reads that name back to find the memo
 * and to know which older generation to keep.
 */
#include "library/catalogue_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>

#include "catalogue/chip_memo.hpp"
#include "catalogue/chip_text.hpp"
#include "check/check.hpp"
#include "chip/kind.hpp"
#include "chip/pending_scan.hpp"
#include "kicad/parts.hpp"
#include "library/card_memo.hpp"
#include "library/chip_state.hpp"
#include "library/model_probe_run.hpp"
#include "manifest/manifest.hpp"
#include "tools/atomic_file.hpp"
#include "tools/files.hpp"
#include "tools/ordered_pool.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

using catalogue::KindState;
using catalogue::KindStatus;
using chip::ChipDir;
using chip::Kind;

// The state of one kind as `status` tells it from the chip's state file,
// with the error file's message for a failure.
KindStatus kind_status(freshness::Freshness f, const std::string* error) {
  const std::string message = error ? *error : std::string();
  switch (f) {
    case freshness::Freshness::fresh: return {KindState::fresh, {}, {}};
    case freshness::Freshness::stale: return {KindState::stale, {}, {}};
    case freshness::Freshness::missing: return {KindState::missing, {}, {}};
    // A message is passed on for no_source as well; for the three states above it is dropped, even
    // if the error file still holds one.
    case freshness::Freshness::no_source: return {KindState::no_source, message, {}};
    case freshness::Freshness::failed: break;
  }
  std::string cause = catalogue::innermost_message(message);
  // When the innermost message is the whole message, the cause stays empty instead of saying the
  // same thing twice.
  if (cause == message) cause.clear();
  return {KindState::failed, message, std::move(cause)};
}

// Picks the first size in `order` that exists. The pointer leads into `sizes`, so it must not
// outlive the manifest; it is null when no listed size is there.
const manifest::PngEntry* first_png(const manifest::SizeSet& sizes,
                                    std::initializer_list<chip::PngSize> order) {
  for (chip::PngSize s : order) {
    const auto& entry = sizes[static_cast<std::size_t>(s)];
    if (entry) return &*entry;
  }
  return nullptr;
}

// An unset path, or one that is not a regular file right now, adds nothing, so callers can pass
// optional files without checking them first.
void add_file(std::vector<catalogue::FileInfo>& files, const ChipDir& chip,
              const std::optional<fs::path>& path) {
  if (!path) return;
  const auto st = chip::stat_file(chip, *path);
  if (!st || !S_ISREG(st->st_mode)) return;
  files.push_back({tools::utf8_lossy(path->filename().native()),
                   static_cast<std::uint64_t>(st->st_size)});
}

}  // namespace

// probe_digest goes straight to catalogue_check, which sets it when the check looked up a recorded
// model digest and otherwise leaves it alone. write_catalogue keeps it in the memo, to notice
// later that the measurement changed.
catalogue::Chip read_catalogue_chip(const ChipDir& chip, std::chrono::system_clock::time_point now,
                                    std::string* probe_digest) {
  catalogue::Chip out;
  out.mpn = chip.mpn;
  out.pending = chip.pending;

  const manifest::Manifest m = manifest::build_manifest(chip, now);
  const auto& thumbs = m.thumbnails;

  std::optional<std::vector<std::pair<std::string, std::string>>> errors;
  // With a view, a chip that has no errors file costs no attempt to open one. Without a view the
  // read is tried, and a failure counts as no errors.
  const bool has_errors = !chip.view || chip.view->has(chip::errors_file);
  if (auto text = has_errors ? tools::read_bytes(chip.dir / chip::errors_file, errors_read_limit)
                             : tools::Result<std::string>(tools::ErrorChain("none"))) {
    errors = catalogue::kind_errors(*text);
  }
  const ChipAssessment assessed = assess_chip(chip);
  for (std::size_t i = 0; i < chip::kind_count; ++i) {
    const Kind k = assessed.kinds[i].kind;
    const std::string* error = nullptr;
    if (errors) {
      for (const auto& [name, message] : *errors) {
        // There is no break, so if a kind is named twice its last message wins. The pointer leads
        // into `errors`, and kind_status copies the text.
        if (name == chip::info(k).name) error = &message;
      }
    }
    // Stored under the kind's own value, not under i, so the order in which the assessment lists
    // kinds does not matter.
    out.kinds[static_cast<std::size_t>(k)] = kind_status(assessed.kinds[i].verdict.freshness, error);
  }

  // The text read here serves both the symbol facts and the check. If the read fails it stays
  // empty, and catalogue_check then reads the source itself when it needs it, so that a failure
  // there reaches the verdict.
  std::string symbol_text;
  if (chip.symbol_source) {
    if (auto text = tools::read_bytes(*chip.symbol_source, symbol_read_limit)) {
      symbol_text = std::move(text).value();
      if (auto facts = catalogue::symbol_facts(symbol_text)) {
        // Only a prefix of each property is ever shown; a huge one stops here.
        out.description = catalogue::bounded(facts->description);
        out.keywords = catalogue::bounded(facts->keywords);
        // A datasheet of up to 4096 bytes is kept whole; a longer one is cut with that bound
        // instead of the default one.
        out.datasheet = facts->datasheet.size() > 4096 ? catalogue::bounded(facts->datasheet, 4096)
                                                       : std::move(facts->datasheet);
        out.footprint = catalogue::bounded(facts->footprint);
        out.pin_count = facts->pin_count;
      }
    }
  }
  // A null state makes the check read the state file itself when it looks for the model's probe.
  out.check = catalogue_check(chip, std::move(symbol_text),
                              assessed.state_known ? &assessed.refreshed : nullptr, probe_digest);

  // `source` points to the ChipDir member that holds the kind's source path; add_file skips a kind
  // whose path is unset.
  for (Kind k : chip::all_kinds) add_file(out.files, chip, chip.*chip::info(k).source);
  add_file(out.files, chip, chip::authoritative_footprint_path(chip));
  if (thumbs.symbol) {
    out.symbol_svg = thumbs.symbol->path;
    out.files.push_back({thumbs.symbol->path, thumbs.symbol->size_bytes});
    out.commands.push_back({"symbol", thumbs.symbol->full_fidelity.tool,
                            thumbs.symbol->full_fidelity.command});
  }
  if (thumbs.footprint) {
    out.footprint_svg = thumbs.footprint->path;
    out.files.push_back({thumbs.footprint->path, thumbs.footprint->size_bytes});
    out.commands.push_back({"footprint", thumbs.footprint->full_fidelity.tool,
                            thumbs.footprint->full_fidelity.command});
  }
  for (chip::Orientation o : chip::all_orientations) {
    catalogue::View& view = out.views[static_cast<std::size_t>(o)];
    // Set before the 3D test, so that every orientation has a labelled view even when there is no
    // image for it.
    view.label = chip::info(o).label;
    if (!thumbs.three_d) continue;
    const auto& entry = thumbs.three_d->orientations[static_cast<std::size_t>(o)];
    // The card and the detail view show the medium image when there is one.
    using chip::PngSize;
    if (const auto* png = first_png(entry.sizes, {PngSize::md, PngSize::lg, PngSize::sm})) {
      view.file = png->path;
    }
    // All sizes present go in the file list, while the view names just one: with only lg and sm
    // there, it names lg.
    for (const auto& size : entry.sizes) {
      if (size) out.files.push_back({size->path, size->size_bytes});
    }
  }
  if (thumbs.three_d) {
    out.bbox_mm = thumbs.three_d->bbox_mm;
    out.commands.push_back(
        {"3D", thumbs.three_d->full_fidelity.tool, thumbs.three_d->full_fidelity.command});
  }
  add_file(out.files, chip, chip::features_path(chip));
  add_file(out.files, chip, chip::manifest_path(chip));
  return out;
}

// Gives the relative URL from the page's directory to the library, ending in a slash. With root
// /srv/lib and page_dir /srv/www the relative path is ../lib and the result "../lib/". When both
// are the same directory, the only part is "." and the result is empty.
std::string library_url(const fs::path& root, const fs::path& page_dir) {
  std::error_code ec;
  // An empty path stands for the current directory; parent_path gives one for a page named without
  // a directory.
  const fs::path from = fs::absolute(page_dir.empty() ? fs::path(".") : page_dir, ec);
  const fs::path to = fs::absolute(root.empty() ? fs::path(".") : root, ec);
  const fs::path rel = to.lexically_normal().lexically_relative(from.lexically_normal());
  std::string url;
  for (const fs::path& part : rel) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    // Each part is encoded on its own, so the slashes between the parts stay separators.
    url += name == ".." ? std::string("..") : catalogue::percent_encode(name);
    url += '/';
  }
  return url;
}

// For out/index.html this is out/.index.data, so pages with different stems in one directory keep
// separate data.
fs::path catalogue_data_dir(const fs::path& page_path) {
  // A dot name: the library's listing takes it for no chip.
  return page_path.parent_path() / ("." + page_path.stem().native() + ".data");
}

namespace {

// Generation directories: "g", the time in hexadecimal nanoseconds, "-", the
// process id; so no two writers pick the same one and names sort by age.
bool is_generation(const std::string& name) {
  // Looser than what new_generation_name makes: "g" and at least two hexadecimal digits or dashes.
  // No dot or slash passes, so a name taken from a page stays a single entry of the data
  // directory. The clean-up in write_catalogue deletes by this test, so widening it widens what
  // gets deleted.
  return name.size() > 2 && name[0] == 'g' &&
         name.find_first_not_of("0123456789abcdef-", 1) == std::string::npos;
}

std::string new_generation_name() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char buf[64];
  // Padding to 16 digits gives every time the same width; without it, names would not sort by age.
  std::snprintf(buf, sizeof buf, "g%016llx-%ld", static_cast<unsigned long long>(ns),
                static_cast<long>(::getpid()));
  return buf;
}

// The generation the page at `page_path` names, if it is one of ours. Only
// its head is read: the name sits in the first lines.
std::string named_generation(const fs::path& page_path) {
  std::ifstream in(page_path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A short page fills only part of the buffer, and an absent one none of it; then the marker is
  // not found and the result is empty.
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::string marker = "<meta name=\"vellix-data\" content=\"";
  const auto at = head.find(marker);
  if (at == std::string::npos) return {};
  const auto end = head.find('"', at + marker.size());
  if (end == std::string::npos) return {};
  std::string url = head.substr(at + marker.size(), end - at - marker.size());
  // Without its final slash, ".index.data/g12ab-7/" yields "g12ab-7" as the last component. For a
  // value with no slash, npos + 1 wraps to 0 and the whole value is taken.
  if (!url.empty() && url.back() == '/') url.pop_back();
  std::string name = url.substr(url.find_last_of('/') + 1);
  return is_generation(name) ? name : std::string();
}

// Every failure names the page, as the one file the caller asked for; the
// cause names the data file.
tools::ErrorChain writing(const fs::path& page, const fs::path& path, tools::ErrorChain cause) {
  return tools::with_context(tools::with_context(std::move(cause), path.string()),
                             "writing " + page.string());
}

}  // namespace

tools::Result<CatalogueWritten> write_catalogue(const fs::path& root, const fs::path& page_path) {
  auto names = chip::list_chips(root);
  if (!names) return tools::with_context(std::move(names).error(), "listing " + root.string());
  const auto now = std::chrono::system_clock::now();

  // The data directory is ours to fill, never a link to somewhere else.
  const fs::path data_dir = catalogue_data_dir(page_path);
  std::error_code ec;
  const auto status = fs::symlink_status(data_dir, ec);
  if (fs::is_symlink(status) || (fs::exists(status) && !fs::is_directory(status))) {
    return writing(page_path, data_dir, tools::ErrorChain("not a directory of the catalogue's own"));
  }
  // create_directory returns false without an error when the directory is already there, for
  // example because another run has just made it; only a set ec is a failure.
  if (!fs::exists(status) && !fs::create_directory(data_dir, ec) && ec) {
    return writing(page_path, data_dir, tools::ErrorChain::from_os(ec));
  }
  const std::string generation = new_generation_name();
  const fs::path gen_dir = data_dir / generation;
  // Here an existing directory is a failure even without an error code: sharing one would mix the
  // files of two runs.
  if (!fs::create_directory(gen_dir, ec)) {
    return writing(page_path, gen_dir, ec ? tools::ErrorChain::from_os(ec)
                               : tools::ErrorChain("a directory of that name exists"));
  }
  // Every error return from here on goes through abandon, which removes the partly filled
  // generation. Errors of the removal itself are dropped in favour of the one that caused it.
  auto abandon = [&](tools::ErrorChain error) -> tools::Result<CatalogueWritten> {
    std::error_code ignored;
    fs::remove_all(gen_dir, ignored);
    return error;
  };

  catalogue::PageHead head;
  const fs::path absolute_root = fs::absolute(root.empty() ? fs::path(".") : root).lexically_normal();
  // A normalized path may end in a slash and so have no filename: "." in /srv/lib becomes
  // /srv/lib/, and the parent's filename gives "lib". For the file system root both are empty, and
  // the title falls back to "library".
  std::string title = tools::utf8_lossy(
      (absolute_root.has_filename() ? absolute_root.filename() : absolute_root.parent_path().filename())
          .native());
  head.title = "Chip catalogue \u2014 " + (title.empty() ? std::string("library") : title);
  head.library_base = library_url(root, page_path.parent_path());
  head.generated_at = manifest::iso_timestamp(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  // Relative to the page and ending in a slash. named_generation takes the last component back out
  // of this value, so the generation must stay last.
  head.data_url = catalogue::percent_encode(data_dir.filename().native()) + "/" + generation + "/";

  catalogue::PageWriter page(std::move(head));
  std::vector<catalogue::PageFile> ready;
  // Writes the data files finished so far and empties the list, so that none is written twice or
  // held in memory until the end.
  auto write_ready = [&]() -> tools::Status {
    for (const auto& file : ready) {
      if (auto written = tools::write_file_atomic(gen_dir / file.name, file.text); !written) {
        return writing(page_path, gen_dir / file.name, std::move(written).error());
      }
    }
    ready.clear();
    return {};
  };
  // The previous page's cards serve every chip whose directory is as it was.
  const std::string previous = named_generation(page_path);
  CardMemoReader memo(previous.empty() ? fs::path() : data_dir / previous / card_memo_file);
  CardMemoWriter memo_out(gen_dir / card_memo_file);
  const ProbeStamps probes;
  struct Read {
    std::optional<catalogue::Chip> card;  // none: the chip is gone since the listing
    std::optional<MemoCard> kept;         // none: not to be remembered
  };
  // Chips are read in parallel (mostly waiting on the file system) and put
  // on the page in order.
  tools::Status failed;
  // Three steps per chip: fetch the remembered card, reuse or read the chip, put it out. The memo
  // reader only moves forward, so the first step relies on ascending names. The second fills its
  // own Read and changes nothing shared, which lets it run in parallel; the third changes
  // memo_out, page, ready and failed, so it must run one chip at a time.
  tools::for_each_ordered(
      names->size(), tools::reading_threads(),
      [&](std::size_t i) { return memo.candidate((*names)[i]); },
      [&](std::size_t i, std::optional<MemoCard> remembered) {
        const std::string& mpn = (*names)[i];
        Read out;
        auto chip = chip::open_chip_viewed(root, mpn);
        // Any failure to open the chip counts as gone: it is left off the page and out of the
        // memo, and the run continues.
        if (!chip) return out;
        // Taken before anything is read, so a change while it is read shows next time.
        const std::optional<std::string> inputs = card_inputs(*chip);
        if (inputs && remembered && memo_holds(*remembered, *inputs, probes)) {
          out.card = catalogue::decode_chip(remembered->card);
          // A card that does not decode, or decodes to another MPN, is not used; control falls
          // through and the fresh read overwrites it.
          if (out.card && out.card->mpn == mpn) {
            out.kept = std::move(remembered);
            return out;
          }
        }
        std::string digest;
        out.card = read_catalogue_chip(*chip, now, &digest);
        // Without inputs the card still goes on the page but is not remembered.
        if (inputs) {
          // The stamp needs the digest, which is moved away in the next statement. No digest means
          // that no recorded measurement was looked up, and memo_holds then skips the stamp
          // comparison.
          std::string stamp = digest.empty() ? std::string() : probes.stamp(digest);
          out.kept = MemoCard{*inputs, std::move(digest), std::move(stamp),
                              catalogue::encode_chip(*out.card)};
        }
        return out;
      },
      [&](std::size_t i, Read read) {
        if (!read.card) return true;
        if (read.kept) memo_out.add((*names)[i], *read.kept);
        page.add(*read.card, ready);
        // `failed` holds a Status, which is true on success, so `!failed` after the loop means
        // that a write went wrong.
        failed = write_ready();
        return static_cast<bool>(failed);
      });
  if (!failed) return abandon(std::move(failed).error());
  const std::string shell = page.finish(ready);
  // finish may leave last files in `ready`; they must be on disk before the page that refers to
  // them.
  if (auto written = write_ready(); !written) return abandon(std::move(written).error());
  // A failed commit is not reported: the next run finds no usable memo and reads the chips afresh.
  memo_out.commit();

  // The switch to the new generation: up to here the old page and its data are untouched.
  if (auto written = tools::write_file_atomic(page_path, shell); !written) {
    return abandon(std::move(written).error());
  }
  // A reader who opened the previous page a moment ago still finds its data;
  // anything older (or left by a writer that failed) goes.
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // With generations A, B and C, where the old page named B and this run made C, only A goes.
    // Entries that do not look like a generation are left alone.
    if (!is_generation(name) || name == generation || name == previous) continue;
    std::error_code ignored;
    // A directory that cannot be removed does not fail the run, as the page is already in place;
    // the next run tries again.
    fs::remove_all(it->path(), ignored);
  }
  return CatalogueWritten{page_path, page.chips()};
}

}  // namespace vellix::library
