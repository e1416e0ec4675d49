/*
 * Gathers facts about the outside tools, the service and the chip library, and turns them into
 * lines for the reader. One function fills a health report by running each probe in turn; the
 * verdict and the printed lines are both derived from that report without probing again. Chip
 * status is read from the chip's record and from the files on disk. The probes give a missing tool
 * or an unreachable service as an ordinary result.
 */
#include "cli/inspect.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "chip/pending_scan.hpp"
#include "cli/console.hpp"
#include "tools/atomic_file.hpp"
#include "render_sym/symbol_export.hpp"
#include "tools/http.hpp"
#include "tools/kicad.hpp"
#include "tools/process.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::cli {
namespace {

constexpr std::string_view mark_present = "\u2713";
constexpr std::string_view mark_absent = "\u00b7";

std::string_view mark(bool present) { return present ? mark_present : mark_absent; }

// The code points Unicode counts as white space. The zero-width space U+200B is not among them, so
// trimming keeps it.
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8 text; sets `len`.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  // The lead byte gives the length, and the mask keeps its payload bits: 0x1f, 0x0f or 0x07 for 2,
  // 3 or 4 bytes. For e2 80 83 the length is 3 and c goes 0x2, 0x80, 0x2003. The following bytes
  // are read without a bounds check, hence the need for valid text.
  len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
  std::uint32_t c = b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return c;
}

// Trims Unicode white space from both ends of valid UTF-8 text.
std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, so that a whole character is
    // tested and removed.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(s, start, len))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// Follows links; a missing file or a failed lookup gives false instead of an exception.
bool is_regular_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string which_tool(std::string_view program) {
  auto run = tools::run_captured({"which", {std::string(program)}, tools::probe_time_limit()});
  if (!run || !run->status.success()) return std::string(not_on_path);
  std::string location = trim_unicode(tools::utf8_lossy(run->stdout_bytes));
  if (location.empty()) return std::string(not_on_path);
  return location;
}

// `starts` and `version` are separate answers: a tool that runs but exits with 1 has starts true
// and an empty version. The version is filled only after exit status 0 and a plausible first line.
ToolProbe probe_tool(const std::string& program, const std::vector<std::string>& arguments) {
  auto run = tools::run_captured({program, arguments, tools::probe_time_limit()});
  ToolProbe probe;
  // A tool that hangs on its version question is as good as missing.
  probe.starts = run.ok() && !run->status.timed_out_after;
  if (!probe.starts || !run->status.success()) return probe;
  const std::string text = tools::utf8_lossy(run->stdout_bytes);
  // Cutting at a line feed cannot split a UTF-8 sequence, so the trim still gets valid text.
  // Without a line feed the whole output is taken.
  const std::string first = trim_unicode(text.substr(0, text.find('\n')));
  // A version is a short word or two; a usage text or a blob is not one.
  constexpr std::size_t longest_version = 80;
  // The cast matters where char is signed: bytes from 0x80 up would be negative, and non-ASCII
  // text would fail the test.
  const bool printable = std::all_of(first.begin(), first.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  });
  if (!first.empty() && first.size() <= longest_version && printable) probe.version = first;
  return probe;
}

bool probe_service(std::string_view health_url, std::chrono::milliseconds timeout) {
  tools::HttpRequest request;
  request.url = std::string(health_url);
  request.timeout = timeout;
  long answered = 0;
  // Records the status before any body arrives, because a transfer stopped by the body callback
  // returns no response to read it from.
  request.want_body = [&answered](long status) {
    answered = status;
    return true;
  };
  // Only the status matters: the first chunk of body ends the transfer.
  tools::HttpFailure failure = tools::HttpFailure::transport;
  auto response =
      tools::http_request(request, [](std::string_view) { return false; }, &failure);
  if (response) return response->status < 400;
  // A 200 with a body ends as aborted with answered at 200, which is success; a 404 fails the
  // upper limit, and a refused connection is not an abort. An answer that completes is judged by
  // the line above, with the same limit of 400.
  return failure == tools::HttpFailure::aborted && answered > 0 && answered < 400;
}

HealthReport probe_health(std::string_view health_url) {
  HealthReport report;
  const tools::ToolRun kicad = tools::kicad::version_probe();
  const ToolProbe kicad_cli = probe_tool(kicad.program, kicad.arguments);
  report.kicad_cli = kicad_cli.starts;
  report.kicad_cli_version = kicad_cli.version;
  const ToolProbe tarnmesh = probe_tool("tarnmesh", {"--version"});
  report.tarnmesh = tarnmesh.starts;
  report.tarnmesh_version = tarnmesh.version;
  report.service = probe_service(health_url);
  report.library = chip::library_root();
  std::error_code ec;
  report.library_exists = fs::is_directory(report.library, ec);
  const ToolProbe quorral = probe_tool(render_sym::plotter_program, {"--version"});
  report.service_quorral = quorral.starts;
  report.service_quorral_version = quorral.version;
  // With an override the address renders use is probed separately, while `service` keeps the
  // answer for health_url. Otherwise that earlier answer is reused and no second request is made.
  if (auto url = tools::service_url_override()) {
    report.renders = {*url, true, probe_service(*url + "/health")};
  } else {
    report.renders = {tools::service_base_url(), false, report.service};
  }
  return report;
}

// An overridden address that answers is enough even when `service` is false.
bool all_healthy(const HealthReport& r) {
  // The default address counts only while renders use it.
  return r.kicad_cli && r.tarnmesh && r.service_quorral && r.renders.reachable &&
         r.library_exists;
}

bool warn_library_root(const fs::path& root) {
  const auto problem = chip::library_root_problem(root);
  if (!problem) return false;
  const char* env = std::getenv("TESSLING_LIBRARY");
  // The variable is named as the source only if its path equals the root being checked; otherwise
  // the message speaks of the built-in default.
  const bool from_env = env != nullptr && fs::path(env) == root;
  warn_line("library root " + root.string() + " " + *problem +
            (from_env ? " (from TESSLING_LIBRARY)"
                      : " (the built-in default: set TESSLING_LIBRARY to your library)"));
  return true;
}

// Pads by the label's own length, since the colour sequences take no room on screen: "library" at
// width 18 gets 11 spaces after the reset. A label as long as the width gets none and would touch
// its value, so the width must exceed the longest label. Length is in bytes, so labels should be
// ASCII.
std::string padded_label(std::string_view label, std::size_t width) {
  std::string out = std::string(ansi::dim) + std::string(label) + ansi::reset;
  if (label.size() < width) out.append(width - label.size(), ' ');
  return out;
}

std::vector<std::string> health_lines(const HealthReport& r) {
  constexpr std::size_t width = 18;
  std::vector<std::string> lines = {
      padded_label("kicad-cli", width) + (r.kicad_cli ? "ok" : "MISSING"),
      padded_label("tarnmesh", width) + (r.tarnmesh ? "ok" : "MISSING"),
      padded_label("service-tarnmesh", width) + (r.service ? "reachable" : "UNREACHABLE"),
      padded_label("library", width) + r.library.string() + " (" +
          (r.library_exists ? "exists" : "MISSING") + ")",
  };
  // Only added lines below: scripts that read the four above keep working.
  lines.push_back(padded_label("service-quorral", width) + (r.service_quorral ? "ok" : "MISSING"));
  if (r.renders.overridden) {
    lines.push_back(padded_label("renders use", width) + r.renders.url +
                    " (TARNMESH_SERVICE_API, " + (r.renders.reachable ? "reachable" : "UNREACHABLE") +
                    ")");
  }
  std::string versions;
  const auto add = [&versions](std::string_view program, const std::string& version) {
    if (version.empty()) return;
    if (!versions.empty()) versions += ", ";
    // "tarnmesh 1.4.0" is not written "tarnmesh tarnmesh 1.4.0".
    const bool named = version.rfind(std::string(program) + " ", 0) == 0;
    // "1.2" from kicad-cli becomes "kicad-cli 1.2". The space in the comparison keeps a longer
    // word that merely begins with the program's name from counting as the name.
    versions += named ? version : std::string(program) + " " + version;
  };
  add("kicad-cli", r.kicad_cli_version);
  add("tarnmesh", r.tarnmesh_version);
  add(render_sym::plotter_program, r.service_quorral_version);
  if (!versions.empty()) lines.push_back(padded_label("versions", width) + versions);
  return lines;
}

std::vector<std::string> status_lines(const chip::ChipDir& chip) {
  constexpr std::size_t width = 11;
  const auto row = [](std::string_view label) { return "  " + padded_label(label, width); };
  const bool sym = is_regular_followed(chip::symbol_svg_path(chip));
  const bool fp = is_regular_followed(chip::footprint_svg_path(chip));
  // One picture stands for the whole 3d mark: the asIs orientation at size md. Other orientations
  // and sizes are not looked at.
  const bool iso = is_regular_followed(
      chip::iso_png_path(chip, chip::Orientation::asIs, chip::PngSize::md));
  // Only `check` writes the fit picture, so a chip never checked keeps the
  // row it always had.
  const bool fit = is_regular_followed(chip::fit_svg_path(chip));
  return {
      std::string(ansi::cyan) + chip.mpn + ansi::reset,
      row("dir") + chip.dir.string(),
      row("sources") + "sym=" + std::string(mark(chip.symbol_source.has_value())) +
          "  mod=" + std::string(mark(chip.footprint_source.has_value())) +
          "  step=" + std::string(mark(chip.step_source.has_value())),
      row("thumbs") + "sym=" + std::string(mark(sym)) + "  fp=" + std::string(mark(fp)) +
          "  3d=" + std::string(mark(iso)) + (fit ? "  fit=" + std::string(mark_present) : ""),
      row("pending") + (chip.pending ? "yes (.thumb-pending)" : "no"),
  };
}

tools::Status touch_marker(const fs::path& path) {
  // A fresh file renamed into place: a link planted at the marker's name is
  // replaced, and its target never truncated or created.
  tools::AtomicFile marker(path);
  // Nothing is written before the commit, so the marker is an empty file; its presence is what
  // counts.
  tools::Status done = marker.commit();
  if (!done) {
    // The text is built first because the next statement moves the error out of `done`.
    std::string message = "touch " + path.string() + ": " + done.error().message();
    return tools::with_context(std::move(done).error(), std::move(message));
  }
  return {};
}

}  // namespace vellix::cli
