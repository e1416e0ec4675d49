// Colour is decided per stream: each line helper looks only at whether its
// own stream is a terminal. Real commands are run with one stream on a
// pseudo-terminal and the other on a pipe, and the bytes are compared.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vellix::testing::RunOptions;
using vellix::testing::run_vellix;
using vellix::testing::TempDir;

namespace {

const std::string kEsc = "\x1b";
const std::string kCyanMpn = kEsc + "[36mLM358" + kEsc + "[0m";

enum class Tag { ok, warn, error, hint };

struct Line {
  Tag tag;
  std::string message;  // as the program builds it, escapes included
};

// A line as it must appear on a terminal or, plain, anywhere else.
std::string render(const Line& line, bool tty) {
  struct Prefix {
    const char* coloured;
    const char* plain;
  };
  static const Prefix prefixes[] = {
      {"\x1b[32m\x1b[1mOK:\x1b[0m ", "OK: "},
      {"\x1b[33m\x1b[1mWARN:\x1b[0m ", "WARN: "},
      {"\x1b[31m\x1b[1mERROR:\x1b[0m ", "ERROR: "},
      {"\x1b[2mHint:\x1b[0m ", "Hint: "},
  };
  const Prefix& p = prefixes[static_cast<int>(line.tag)];
  if (tty) return p.coloured + line.message + "\n";
  std::string plain = line.message;
  for (const std::string& seq : {kEsc + "[36m", kEsc + "[0m"}) {
    for (auto at = plain.find(seq); at != std::string::npos; at = plain.find(seq)) {
      plain.erase(at, seq.size());
    }
  }
  return p.plain + plain + "\n";
}

std::string render_all(const std::vector<Line>& lines, bool tty) {
  std::string out;
  for (const auto& l : lines) out += render(l, tty);
  return out;
}

struct Command {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<Line> out;       // leading lines of standard output
  std::vector<Line> err;       // all of standard error
};

class ConsoleStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "lib/LM358");  // a chip without any source
    fs::create_directories(tmp_ / "bin");
    fs::create_directories(tmp_ / "scratch");
  }

  RunOptions options(bool out_tty, bool err_tty) const {
    RunOptions o;
    o.env["TESSLING_LIBRARY"] = lib().string();
    o.env["PATH"] = (tmp_ / "bin").string();  // nothing to run: no source asks for a tool
    o.env["TMPDIR"] = (tmp_ / "scratch").string();
    o.env["TARNMESH_SERVICE_API"] = "http://127.0.0.1:9";
    o.env["NO_COLOR"] = std::nullopt;  // the caller's setting must not decide these tests
    o.stdout_is_tty = out_tty;
    o.stderr_is_tty = err_tty;
    return o;
  }

  fs::path lib() const { return tmp_ / "lib"; }

  std::vector<Command> commands() const {
    const std::string chip = (lib() / "LM358").string();
    return {
        {"touch-pending",
         {"touch-pending", "LM358"},
         0,
         {{Tag::ok, "marked LM358 as pending \u2014 next `scan` will re-render"}},
         {}},
        {"once-without-sources",
         {"once", "LM358"},
         3,
         {{Tag::ok, "manifest \u2192 " + chip + "/LM358-thumbs.json"}},
         {{Tag::warn, "sym  skipped: no .kicad_sym"},
          {Tag::warn, "fp   skipped: no .kicad_mod"},
          {Tag::warn, "3d   skipped: no .step"},
          {Tag::warn, kCyanMpn + " \u2014 partial render (FAIL sym, FAIL fp, FAIL 3d). See "
                                 ".thumb-errors.json"}}},
        {"once-missing-chip",
         {"once", "NOPE"},
         1,
         {},
         {{Tag::error, "once failed for NOPE: chip not in library: " + (lib() / "NOPE").string()},
          {Tag::hint, "Run `vellix status <MPN>` to inspect the chip dir."}}},
    };
  }

  TempDir tmp_;
};

}  // namespace

TEST_F(ConsoleStreams, EachStreamIsColouredOnlyWhenItIsATerminal) {
  const std::pair<bool, bool> streams[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& [out_tty, err_tty] : streams) {
    for (const auto& c : commands()) {
      const auto r = run_vellix(c.args, options(out_tty, err_tty));
      const std::string where = std::string(c.name) + " out_tty=" + std::to_string(out_tty) +
                                " err_tty=" + std::to_string(err_tty);
      EXPECT_EQ(r.exit_code, c.status) << where << "\n" << r.err;
      const std::string out_lines = render_all(c.out, out_tty);
      // `once` follows its lines with a JSON report, written raw.
      EXPECT_EQ(r.out.substr(0, out_lines.size()), out_lines) << where;
      if (c.out.empty()) {
        EXPECT_EQ(r.out, "") << where;
      }
      EXPECT_EQ(r.err, render_all(c.err, err_tty)) << where;
      if (!out_tty) {
        EXPECT_EQ(r.out.find(kEsc), std::string::npos) << where;
      }
      if (!err_tty) {
        EXPECT_EQ(r.err.find(kEsc), std::string::npos) << where;
      }
    }
  }
}

TEST_F(ConsoleStreams, NoColorMakesTerminalLinesPlain) {
  // An empty NO_COLOR is the same as none.
  const std::pair<const char*, bool> settings[] = {{"1", false}, {"", true}};
  for (const auto& [value, coloured] : settings) {
    for (const auto& c : commands()) {
      RunOptions o = options(true, true);
      o.env["NO_COLOR"] = value;
      const auto r = run_vellix(c.args, o);
      const std::string where = std::string(c.name) + " NO_COLOR=\"" + value + "\"";
      EXPECT_EQ(r.exit_code, c.status) << where;
      const std::string out_lines = render_all(c.out, coloured);
      EXPECT_EQ(r.out.substr(0, out_lines.size()), out_lines) << where;
      EXPECT_EQ(r.err, render_all(c.err, coloured)) << where;
    }
  }
}
