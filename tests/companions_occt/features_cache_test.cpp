// The features cache of the `tarnmesh` stand-in, and the render stand-in
// filling it from its own parse. Every run gets a cache of its own through
// XDG_CACHE_HOME; entries are told apart by which run wrote them, never by
// recomputing their keys here.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "companions_occt/background_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vellix::testing::read_file;
using vellix::testing::run_program;
using vellix::testing::RunOptions;
using vellix::testing::TempDir;
using vellix::testing::write_file;
using Env = std::map<std::string, std::optional<std::string>>;

std::string tool(const char* name) {
  return (fs::path(vellix::testing::companions_bin()) / name).string();
}

// One test expects as many cache entries as there are names here, so a chip added to the list
// needs a model that differs from the others.
const std::vector<std::string>& sample_chips() {
  static const std::vector<std::string> chips = {"ATtiny85-20SU", "LM358", "NE555", "TPS62130"};
  return chips;
}

fs::path sample_step(const std::string& chip) {
  return fs::path(VELLIX_SOURCE_DIR) / "samples/library" / chip / (chip + ".step");
}

// SHA-256 in lower-case hex: 32 bytes become 64 characters. `hex` holds two digits and the
// terminating null.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// Runs of the converter against one cache home.
class Converter {
 public:
  explicit Converter(fs::path cache_home) : home_(std::move(cache_home)) {}

  // This has to match the path the converter builds below XDG_CACHE_HOME; the tests look for
  // entries here and plant them here.
  fs::path entries_dir() const { return home_ / "tarnmesh" / "features"; }

  // Runs `features` on one model and returns the result unchecked, as some callers expect a
  // failure. `program` lets a test run a copy of the tool from another place.
  vellix::testing::ProgramResult features(const fs::path& step, const fs::path& out,
                                          std::vector<std::string> extra = {},
                                          Env env = {},
                                          const std::string& program = tool("tarnmesh")) const {
    std::vector<std::string> args = {"features", step.string(), "--out", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.env = std::move(env);
    // emplace leaves an existing key alone, so what the caller put in `env` wins over these
    // defaults. The empty optionals keep cache settings from the surrounding environment out of
    // the run.
    options.env.emplace("XDG_CACHE_HOME", home_.string());
    options.env.emplace("TARNMESH_NO_CACHE", std::nullopt);
    options.env.emplace("TARNMESH_CACHE_MAX_ENTRIES", std::nullopt);
    options.env.emplace("TARNMESH_CACHE_MAX_BYTES", std::nullopt);
    return run_program(program, args, options);
  }

 private:
  fs::path home_;
};

// Every name in the entries directory (entries and anything else).
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  // With an error code, a directory that does not exist yet reads as empty instead of throwing.
  // Tests rely on that when they list the cache before its first run.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// The one name in `after` that `before` lacks.
std::string new_name(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::vector<std::string> added;
  for (const auto& n : after) {
    if (!before.count(n)) added.push_back(n);
  }
  // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
  // that returns a string. After a failure the caller gets an empty name or the first one added.
  EXPECT_EQ(added.size(), 1u);
  return added.empty() ? std::string() : added.front();
}

// What an uncached run writes for `step`.
std::string reference_features(const fs::path& step, const fs::path& scratch) {
  // Has a cache home of its own, so the check below can tell that --no-cache creates nothing at
  // all, not even a directory.
  Converter none(scratch / "unused-cache");
  const fs::path out = scratch / "reference.json";
  auto run = none.features(step, out, {"--no-cache"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(fs::exists(scratch / "unused-cache")) << "--no-cache created a cache";
  return read_file(out);
}

// Rewrites a stored entry so it still checks out but says another volume:
// a run that hands this out cannot have read the model.
void plant_volume(const fs::path& entry, double volume) {
  auto doc = nlohmann::json::parse(read_file(entry));
  // ordered_json keeps the fields in the order the converter wrote them, where plain json would
  // sort them. With the two-space dump and the final line break, the text keeps its form and only
  // the volume changes.
  auto features = nlohmann::ordered_json::parse(doc.at("text").get<std::string>());
  features["volume_mm3"] = volume;
  const std::string text = features.dump(2) + "\n";
  doc["text"] = text;
  // The sum has to be taken over the new text, or the entry would be rejected as damaged. The key
  // stays as it was, since the entry still belongs to the same model.
  doc["sha256"] = sha256_hex(text);
  write_file(entry, doc.dump());
}

double volume_of(const fs::path& features_file) {
  return nlohmann::json::parse(read_file(features_file)).at("volume_mm3").get<double>();
}

// Moves a file's time into the past by `ago`; a larger value makes an entry look unused for
// longer.
void set_mtime(const fs::path& p, std::chrono::seconds ago) {
  const auto when = fs::file_time_type::clock::now() - ago;
  fs::last_write_time(p, when);
}

// --- one converter run at a time --------------------------------------------

TEST(FeaturesCache, MissAndHitWriteExactlyWhatAnUncachedRunWrites) {
  TempDir dir;
  Converter conv(dir / "cache");
  for (const std::string& chip : sample_chips()) {
    SCOPED_TRACE(chip);
    const std::string want = reference_features(sample_step(chip), dir.path());
    const auto before = names_in(conv.entries_dir());
    auto miss = conv.features(sample_step(chip), dir / "miss.json");
    ASSERT_EQ(miss.exit_code, 0) << miss.err;
    EXPECT_EQ(miss.out + miss.err, "");
    EXPECT_EQ(read_file(dir / "miss.json"), want);
    const auto after_miss = names_in(conv.entries_dir());
    // Called only for its check that the miss added exactly one name; the name itself is not
    // needed.
    new_name(before, after_miss);
    auto hit = conv.features(sample_step(chip), dir / "hit.json");
    ASSERT_EQ(hit.exit_code, 0) << hit.err;
    EXPECT_EQ(hit.out + hit.err, "");
    EXPECT_EQ(read_file(dir / "hit.json"), want);
    // A hit adds no second entry and leaves no temporary file behind.
    EXPECT_EQ(names_in(conv.entries_dir()), after_miss);
  }
  EXPECT_EQ(names_in(conv.entries_dir()).size(), sample_chips().size());
  // Each directory the converter created on the way must be mode 0700, not only the innermost one.
  for (const fs::path& p : {dir / "cache", dir / "cache" / "tarnmesh", conv.entries_dir()}) {
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  }
}

TEST(FeaturesCache, AHitReadsNoModel) {
  TempDir dir;
  Converter conv(dir / "cache");
  const fs::path step = sample_step("TPS62130");
  ASSERT_EQ(conv.features(step, dir / "a.json").exit_code, 0);
  const auto entries = names_in(conv.entries_dir());
  ASSERT_EQ(entries.size(), 1u);
  // 4242.5 has an exact binary form, so it survives the trip through JSON text and can be compared
  // with ==.
  plant_volume(conv.entries_dir() / *entries.begin(), 4242.5);

  auto hit = conv.features(step, dir / "b.json");
  ASSERT_EQ(hit.exit_code, 0) << hit.err;
  EXPECT_EQ(volume_of(dir / "b.json"), 4242.5);
  // Turned off, the model is read again and the entry is left alone.
  for (const auto& [extra, env] :
       std::vector<std::pair<std::vector<std::string>, Env>>{
           {{"--no-cache"}, {}}, {{}, {{"TARNMESH_NO_CACHE", "1"}}}}) {
    auto run = conv.features(step, dir / "c.json", extra, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(volume_of(dir / "c.json"), 4242.5);
  }
  // Once more with the cache on: the planted volume comes back, so the runs without the cache did
  // not rewrite the entry.
  EXPECT_EQ(conv.features(step, dir / "d.json").exit_code, 0);
  EXPECT_EQ(volume_of(dir / "d.json"), 4242.5);
}

TEST(FeaturesCache, AHitIsServedWithoutTheFullConverter) {
  TempDir dir;
  Converter conv(dir / "cache");
  const fs::path step = sample_step("LM358");
  ASSERT_EQ(conv.features(step, dir / "a.json").exit_code, 0);
  // The front alone, with no converter beside it to hand a call on to.
  fs::create_directories(dir / "bin");
  const fs::path front = dir / "bin" / "tarnmesh";
  fs::copy_file(tool("tarnmesh"), front);

  // The copy stands alone in its directory, so a good result shows that the front answers a hit by
  // itself.
  auto hit = conv.features(step, dir / "b.json", {}, {}, front.string());
  EXPECT_EQ(hit.exit_code, 0) << hit.err;
  EXPECT_EQ(read_file(dir / "b.json"), read_file(dir / "a.json"));
  auto miss = conv.features(sample_step("TPS62130"), dir / "c.json", {}, {}, front.string());
  // A miss needs the converter, which is not there. The status is 127, as a shell reports a
  // command it cannot find, and no output file is left.
  EXPECT_EQ(miss.exit_code, 127);
  EXPECT_THAT(miss.err, ::testing::HasSubstr("cannot run"));
  EXPECT_FALSE(fs::exists(dir / "c.json"));
}

TEST(FeaturesCache, AFailedReadIsNotCached) {
  TempDir dir;
  Converter conv(dir / "cache");
  write_file(dir / "garbage.step", "ISO-10303-21;\nHEADER;\nthis is not a model\n");
  // The second round must fail just like the first, which shows that the failure was not stored
  // and handed out as a result.
  for (int i = 0; i < 2; ++i) {
    auto run = conv.features(dir / "garbage.step", dir / "out.json");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, ::testing::HasSubstr("garbage.step"));
    EXPECT_FALSE(fs::exists(dir / "out.json"));
  }
  EXPECT_EQ(names_in(conv.entries_dir()), std::set<std::string>{});
}

// A damaged entry, or something else planted under an entry's name, is read
// around and replaced by a good entry; nothing it points to is touched.
TEST(FeaturesCache, DamagedOrPlantedEntriesAreNotTrusted) {
  TempDir dir;
  const fs::path step = sample_step("NE555");
  const std::string want = reference_features(step, dir.path());

  // A good entry under the model's key to damage, found by a first run.
  Converter first(dir / "first");
  ASSERT_EQ(first.features(step, dir / "x.json").exit_code, 0);
  const auto found = names_in(first.entries_dir());
  ASSERT_EQ(found.size(), 1u);
  // The name depends on the model and not on the cache home, so what this run called its entry can
  // be planted in the other caches below.
  const std::string name = *found.begin();
  // Has to be read before plant_volume changes the file: this is the text each repaired entry is
  // compared with.
  const std::string good = read_file(first.entries_dir() / name);
  plant_volume(first.entries_dir() / name, 777.0);
  const std::string planted = read_file(first.entries_dir() / name);

  // Starts from a fresh copy of the good entry each time, so a case differs from it only in the
  // fields it changes.
  auto with_text = [&](const std::function<void(nlohmann::json&)>& change) {
    auto doc = nlohmann::json::parse(good);
    change(doc);
    return doc.dump();
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& entry)> make;
  };
  // The oversized entry has 3 << 20 blanks, 3 MiB, in front of a good one; JSON allows leading
  // blanks, so only the size is wrong. Opening a fifo for reading normally waits for a writer, so
  // a converter that just opened it would hang.
  const std::vector<Case> cases = {
      {"truncated", [&](const fs::path& e) { write_file(e, good.substr(0, good.size() / 2)); }},
      {"not json", [&](const fs::path& e) { write_file(e, "hello\n"); }},
      {"text changed, sum not",
       [&](const fs::path& e) {
         write_file(e, with_text([](nlohmann::json& d) {
                      std::string t = d.at("text");
                      // The 14 characters are the quoted name, the colon and the blank. The 9
                      // lands in front of the number, so 12.5 would become 912.5: still valid
                      // JSON, but no longer what the sum was taken over.
                      t.replace(t.find("\"volume_mm3\": "), 14, "\"volume_mm3\": 9");
                      d["text"] = t;
                    }));
       }},
      {"summed text that is no features file",
       [&](const fs::path& e) {
         write_file(e, with_text([](nlohmann::json& d) {
                      d["text"] = "{}\n";
                      // Here the sum is right and the text parses, so the entry can only be turned
                      // down for lacking the fields of a features file.
                      d["sha256"] = sha256_hex("{}\n");
                    }));
       }},
      {"another key", [&](const fs::path& e) {
         // Text and sum still agree; only the key stored inside says that the entry belongs to
         // another model.
         write_file(e, with_text([](nlohmann::json& d) { d["key"] = std::string(64, 'a'); }));
       }},
      {"oversized", [&](const fs::path& e) { write_file(e, std::string(3 << 20, ' ') + good); }},
      {"link to a valid entry",
       [&](const fs::path& e) { fs::create_symlink(dir / "planted.json", e); }},
      {"fifo", [&](const fs::path& e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }},
  };
  // The link case points at this file. It is valid and carries the volume 777, so following the
  // link would show up in the output.
  write_file(dir / "planted.json", planted);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new cache home, so an entry repaired in one case cannot help the next.
    Converter conv(dir / ("cache" + std::to_string(n++)));
    fs::create_directories(conv.entries_dir());
    c.make(conv.entries_dir() / name);
    auto run = conv.features(step, dir / "out.json");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(dir / "out.json"), want);
    const fs::path entry = conv.entries_dir() / name;
    // symlink_status looks at the name itself; plain status would follow a link and report its
    // target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    EXPECT_EQ(read_file(entry), good) << "replaced by a good entry";
    EXPECT_EQ(names_in(conv.entries_dir()), std::set<std::string>{name});
  }
  // The link was replaced, not written through: its target still has its old content.
  EXPECT_EQ(read_file(dir / "planted.json"), planted);
}

// Where the cache may not live, the converter reads the model and stores nothing.
TEST(FeaturesCache, OnlyADirectoryOfOneselfClosedToOthersIsUsed) {
  TempDir dir;
  const fs::path step = sample_step("LM358");
  const std::string want = reference_features(step, dir.path());
  struct Case {
    const char* what;
    std::function<void(const fs::path& entries)> make;
  };
  const std::vector<Case> cases = {
      {"open to others",
       [](const fs::path& e) {
         fs::create_directories(e);
         fs::permissions(e, fs::perms::all);
       }},
      {"group-writable",
       [](const fs::path& e) {
         fs::create_directories(e);
         fs::permissions(e, fs::perms::owner_all | fs::perms::group_all);
       }},
      {"a link to a directory",
       [&](const fs::path& e) {
         fs::create_directories(dir / "elsewhere");
         // The target is closed to others, so being reached through a link is the only thing that
         // rules it out.
         fs::permissions(dir / "elsewhere", fs::perms::owner_all);
         fs::create_directories(e.parent_path());
         fs::create_symlink(dir / "elsewhere", e);
       }},
      {"a file", [](const fs::path& e) {
         fs::create_directories(e.parent_path());
         write_file(e, "");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Converter conv(dir / ("cache" + std::to_string(n++)));
    c.make(conv.entries_dir());
    auto run = conv.features(step, dir / "out.json");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(dir / "out.json"), want);
    // is_directory follows links, so the linked directory is looked into as well; only the case
    // with a plain file is passed over.
    if (fs::is_directory(conv.entries_dir())) {
      EXPECT_EQ(names_in(conv.entries_dir()), std::set<std::string>{});
    }
  }
  EXPECT_EQ(names_in(dir / "elsewhere"), std::set<std::string>{});

  // No XDG_CACHE_HOME, or a relative one: the home directory's cache.
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    TempDir home;
    RunOptions options;
    // Runs inside the temporary home, so a relative cache path that was taken at its word would
    // show up as `rel` there.
    options.cwd = home.path().string();
    options.env = {{"XDG_CACHE_HOME", xdg},
                   {"HOME", home.path().string()},
                   {"TARNMESH_NO_CACHE", std::nullopt}};
    auto run = run_program(
        tool("tarnmesh"), {"features", step.string(), "--out", (home / "out.json").string()},
        options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(names_in(home / ".cache" / "tarnmesh" / "features").size(), 1u);
    EXPECT_FALSE(fs::exists(home / "rel"));
  }
}

TEST(FeaturesCache, TheLeastRecentlyUsedEntriesGoFirst) {
  TempDir dir;
  std::vector<fs::path> steps;
  for (const char* package : {"soic8", "vqfn16", "sot23-5"}) {
    steps.push_back(dir / (std::string(package) + ".step"));
    // Three packages give three different models, and so three entries competing for two places.
    ASSERT_EQ(run_program(tool("tarnmesh"), {"sample", steps.back().string(), "--package", package})
                  .exit_code,
              0);
  }
  const Env two = {{"TARNMESH_CACHE_MAX_ENTRIES", "2"}};
  Converter conv(dir / "cache");
  // Runs one model and names the entry it added, if any.
  auto miss = [&](const fs::path& step, const Env& env) {
    const auto before = names_in(conv.entries_dir());
    EXPECT_EQ(conv.features(step, dir / "out.json", {}, env).exit_code, 0);
    return new_name(before, names_in(conv.entries_dir()));
  };
  const std::string a = miss(steps[0], two);
  // File times are what orders the entries by use. Setting them hours apart keeps the order from
  // depending on how fast the runs follow each other or how finely the file system counts time.
  set_mtime(conv.entries_dir() / a, std::chrono::hours(2));
  const std::string b = miss(steps[1], two);
  set_mtime(conv.entries_dir() / b, std::chrono::hours(1));
  // A hit makes the older entry the newer one.
  EXPECT_EQ(conv.features(steps[0], dir / "out.json", {}, two).exit_code, 0);
  EXPECT_EQ(conv.features(steps[2], dir / "out.json", {}, two).exit_code, 0);
  const auto after_c = names_in(conv.entries_dir());
  EXPECT_EQ(after_c.size(), 2u);
  // If eviction went by the time of creation, `a` would be the one missing.
  EXPECT_TRUE(after_c.count(a));
  EXPECT_FALSE(after_c.count(b));

  // Bounded in bytes: room for one entry keeps only the newest.
  const auto bytes = fs::file_size(conv.entries_dir() / a);
  // A quarter is added because entries differ a little in size: for an entry of 1000 bytes the
  // limit is 1250, enough for one but not for two.
  const Env one_entry = {
      {"TARNMESH_CACHE_MAX_BYTES", std::to_string(bytes + bytes / 4)}};
  // Ages both remaining entries, so the one stored next is clearly the newest and the one to stay.
  for (const auto& name : names_in(conv.entries_dir())) {
    set_mtime(conv.entries_dir() / name, std::chrono::hours(1));
  }
  EXPECT_EQ(conv.features(steps[1], dir / "out.json", {}, one_entry).exit_code, 0);
  // `b` was evicted earlier and is back under its old name, as the same model gives the same name
  // again.
  EXPECT_EQ(names_in(conv.entries_dir()), std::set<std::string>{b});
}

// --- runs at the same time ------------------------------------------------

TEST(FeaturesCache, ConcurrentRunsOnAnEmptyCacheAgreeAndLeaveOneEntry) {
  TempDir dir;
  const fs::path step = sample_step("TPS62130");
  const std::string want = reference_features(step, dir.path());
  Converter conv(dir / "cache");
  constexpr int kRuns = 6;
  // Sized before the threads start: each one writes only its own element, so no lock is needed and
  // the vector never moves.
  std::vector<vellix::testing::ProgramResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    // `i` is captured by value, because the loop goes on changing it while the threads run; the
    // rest outlives them, as they are joined below.
    threads.emplace_back([&, i] {
      results[i] = conv.features(step, dir / ("out" + std::to_string(i) + ".json"));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].exit_code, 0) << results[i].err;
    EXPECT_EQ(read_file(dir / ("out" + std::to_string(i) + ".json")), want) << i;
  }
  const auto names = names_in(conv.entries_dir());
  ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);  // no temporary left either
  // One more run after the race: it has to produce the right text and leave the same single entry
  // in place.
  EXPECT_EQ(conv.features(step, dir / "again.json").exit_code, 0);
  EXPECT_EQ(read_file(dir / "again.json"), want);
  EXPECT_EQ(names_in(conv.entries_dir()), names);
}

// --- the render service fills the cache -----------------------------------

// The render stand-in filling `features_cache`.
struct Service : vellix::testing::BackgroundServer {
  // The cache directory is passed as an option and used as it stands, so callers give the entries
  // directory itself, not the cache home above it.
  Service(const fs::path& dir, const fs::path& features_cache)
      : BackgroundServer(tool("service-tarnmesh"),
                         {"--mode", "sync", "--features-cache", features_cache.string()}, dir) {}

  // Posts a model's bytes and returns the HTTP status, or 0 when no response came back at all.
  int render(const std::string& body) const {
    auto res = client().Post("/thumbnail?pose=iso&kind=step&upAxis=asIs&width=64&height=48", body,
                             "application/step");
    return res ? res->status : 0;
  }
};

TEST(FeaturesCache, AfterTheServiceRendersAModelItsFeaturesAreCached) {
  TempDir dir;
  Converter conv(dir / "cache");
  Service service(dir.path(), conv.entries_dir());
  ASSERT_NE(service.port(), 0);

  // A body that is no model is refused with 422, and the listing below checks that it left no
  // entry.
  EXPECT_EQ(service.render("ISO-10303-21;\nnot a model\n"), 422);
  EXPECT_EQ(names_in(conv.entries_dir()), std::set<std::string>{}) << "a failed read is cached";

  for (const std::string& chip : sample_chips()) {
    SCOPED_TRACE(chip);
    const fs::path step = sample_step(chip);
    const std::string want = reference_features(step, dir.path());
    const auto before = names_in(conv.entries_dir());
    ASSERT_EQ(service.render(read_file(step)), 200);
    // The directory is listed right after the response, so the service must have stored the entry
    // by the time the client has its answer.
    const std::string name = new_name(before, names_in(conv.entries_dir()));
    // Measured from the uploaded bytes, exactly as the converter measures the file.
    const auto entry = nlohmann::json::parse(read_file(conv.entries_dir() / name));
    EXPECT_EQ(entry.at("text").get<std::string>(), want);
    // And the converter finds it: it hands out what the entry says.
    plant_volume(conv.entries_dir() / name, 31337.0);
    // The service saw only the uploaded bytes and never the file's path, so this hit shows that
    // both programs find the same key from the model's content.
    auto run = conv.features(step, dir / "out.json");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(volume_of(dir / "out.json"), 31337.0);
  }
}

}  // namespace
