// `vellix diff` end to end: a copy of the sample library committed to a fresh
// git repository, then a moved pad, an added chip (not yet known to git) and a
// removed one; the command as docs/ci.md runs it, with the scripted stand-ins.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "render_commands/render_rig.hpp"

namespace fs = std::filesystem;

namespace vellix::testing {
namespace {

void git(const RenderRig& rig, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-C", rig.lib().string(), "-c", "user.name=t", "-c",
                                  "user.email=t@example.invalid"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = run_program("/usr/bin/git", all, rig.options());
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Every file of the library and of its git directory, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path());
  }
  return files;
}

// The sample library at HEAD and origin/main; then LM358's pad 1 moves by a
// millimetre, NE556 appears beside NE555 and TPS62130 goes.
void changed_library(RenderRig& rig) {
  fs::copy(fs::path(VELLIX_SOURCE_DIR) / "samples/library", rig.lib(),
           fs::copy_options::recursive);
  git(rig, {"init", "-q"});
  git(rig, {"add", "."});
  git(rig, {"commit", "-qm", "base"});
  git(rig, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  const fs::path mod = rig.chip("LM358") / "LM358.kicad_mod";
  std::string text = read_file(mod);
  const std::string pad = "(pad \"1\" smd roundrect (at -2.475 -1.905)";
  ASSERT_NE(text.find(pad), std::string::npos);
  text.replace(text.find(pad), pad.size(), "(pad \"1\" smd roundrect (at -3.475 -1.905)");
  write_file(mod, text);
  fs::create_directories(rig.chip("NE556"));
  for (const char* ext : {".kicad_sym", ".kicad_mod", ".step"}) {
    fs::copy_file(rig.chip("NE555") / (std::string("NE555") + ext),
                  rig.chip("NE556") / (std::string("NE556") + ext));
  }
  fs::remove_all(rig.chip("TPS62130"));
}

// The command both CI examples run.
std::string ci_command() {
  std::ifstream in(fs::path(VELLIX_SOURCE_DIR) / "docs/ci.md");
  std::string line, found;
  int seen = 0;
  while (std::getline(in, line)) {
    const auto at = line.find("vellix diff origin/main");
    if (at == std::string::npos || line.find("- ") == std::string::npos) continue;
    const std::string command = line.substr(at);
    if (!found.empty()) {
      EXPECT_EQ(command, found) << "the examples run different commands";
    }
    found = command;
    ++seen;
  }
  EXPECT_EQ(seen, 2) << "one command in each example";
  return found;
}

TEST(Diff, CiExampleOnSmallRepository) {
  RenderRig rig;
  changed_library(rig);
  const auto before = tree(rig.lib());
  const fs::path work = rig.lib().parent_path() / "ci";
  fs::create_directories(work);
  RunOptions o = rig.options();
  o.env["PATH"] = fs::path(VELLIX_BINARY).parent_path().string() + ":" + *o.env["PATH"];
  o.cwd = work.string();

  const std::string command = ci_command();
  ASSERT_EQ(command, "vellix diff origin/main --out vellix-diff.html");
  const auto r = run_program("/bin/sh", {"-c", command}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK: LM358 changed: LM358.kicad_mod"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OK: NE556 added: NE556.kicad_mod, NE556.kicad_sym, NE556.step"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OK: TPS62130 removed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("NE555"), std::string::npos) << "an unchanged chip was shown";

  const std::string page = read_file(work / "vellix-diff.html");
  EXPECT_NE(page.find("id=\"chip-LM358\""), std::string::npos);
  EXPECT_EQ(page.find("id=\"chip-ATtiny85-20SU\""), std::string::npos);
  EXPECT_EQ(page.find("src=\"http"), std::string::npos);
  EXPECT_EQ(page.find("src=\"file"), std::string::npos);
  EXPECT_EQ(read_file(work / "vellix-diff.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

  // The library, its git directory included, is as it was; no scratch is left.
  EXPECT_EQ(tree(rig.lib()), before);
  EXPECT_TRUE(fs::is_empty(rig.lib().parent_path() / "scratch"));
}

TEST(Diff, JsonNamesEachChipsChangesAndPictures) {
  RenderRig rig;
  changed_library(rig);
  const fs::path out = rig.lib().parent_path() / "out" / "review.html";
  fs::create_directories(out.parent_path());
  const auto r = rig.vellix({"diff", "--json", "-j", "2", "--out", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["rev"], "HEAD");
  EXPECT_EQ(doc["page"], out.string());
  EXPECT_EQ(doc["sheet"], (out.parent_path() / "review.png").string());
  ASSERT_EQ(doc["chips"].size(), 3u);
  std::map<std::string, nlohmann::json> chips;
  for (const auto& c : doc["chips"]) chips[c["mpn"]] = c;

  const auto& lm = chips["LM358"];
  EXPECT_EQ(lm["change"], "changed");
  EXPECT_EQ(lm["files"], nlohmann::json({"LM358.kicad_mod"}));
  EXPECT_EQ(lm["kinds"], nlohmann::json({"fp"}));
  // Only the changed kind has a picture of its own before; after has all.
  EXPECT_TRUE(lm["before"]["pictures"]["sym"].is_null());
  EXPECT_TRUE(lm["before"]["pictures"]["3d"].is_null());
  for (const auto& [side, kind] : std::vector<std::pair<const char*, const char*>>{
           {"before", "fp"}, {"before", "fit"}, {"after", "sym"}, {"after", "fp"},
           {"after", "3d"}, {"after", "fit"}}) {
    SCOPED_TRACE(std::string(side) + " " + kind);
    ASSERT_TRUE(lm[side]["pictures"][kind].is_string());
    EXPECT_TRUE(fs::is_regular_file(lm[side]["pictures"][kind].get<std::string>()));
  }
  // The moved pad moves the check's picture: the two sides differ.
  EXPECT_NE(read_file(lm["before"]["pictures"]["fit"].get<std::string>()),
            read_file(lm["after"]["pictures"]["fit"].get<std::string>()));
  EXPECT_TRUE(lm["before"]["check"].contains("summary"));

  EXPECT_EQ(chips["NE556"]["change"], "added");
  EXPECT_TRUE(chips["NE556"]["before"].is_null());
  EXPECT_TRUE(chips["NE556"]["after"]["pictures"]["sym"].is_string());
  EXPECT_EQ(chips["TPS62130"]["change"], "removed");
  EXPECT_TRUE(chips["TPS62130"]["after"].is_null());
  EXPECT_TRUE(chips["TPS62130"]["before"]["pictures"]["fp"].is_string());
}

TEST(Diff, RefusesWhatItCannotCompare) {
  RenderRig rig;
  rig.add_chip("A");
  const fs::path out = rig.lib().parent_path() / "page.html";
  // Outside a work tree first, then in one with a commit.
  auto r = rig.vellix({"diff", "--out", out.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not inside a git work tree"), std::string::npos) << r.err;
  git(rig, {"init", "-q"});
  git(rig, {"add", "."});
  git(rig, {"commit", "-qm", "base"});
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"diff", "--", "--output=/tmp/x"}, 2, "not a revision: --output=/tmp/x"},
      {{"diff", "--", "-p"}, 2, "not a revision: -p"},
      {{"diff", "no-such-branch"}, 1, "not a commit: no-such-branch"},
      {{"diff", "HEAD:A"}, 1, "not a commit: HEAD:A"},
      {{"diff", "-j", "0"}, 2, "--jobs wants a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--out", out.string()});
    r = rig.vellix(args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists("/tmp/x"));
  // Nothing changed since the commit: an empty page, nothing rendered.
  r = rig.vellix({"diff", "--out", out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(out).find("No chip"), std::string::npos);
  EXPECT_EQ(rig.service().submits(), 0);
}

}  // namespace
}  // namespace vellix::testing
