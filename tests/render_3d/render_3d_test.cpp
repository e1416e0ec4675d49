#include "render_3d/render_3d.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace vellix::render_3d {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::Reply;
using testing::ScriptedServer;
using testing::SeenRequest;
using testing::TempDir;

// In the order the requests must arrive: tests compare request i with axes[i]. File names use the
// lower-case form, except that asIs adds no suffix.
const std::vector<std::string> axes = {"asIs", "zDown", "yUp", "yDown", "xUp", "xDown"};

// The target must contain "upAxis="; nothing here checks. For
// "/thumbnail?pose=iso&kind=step&upAxis=yUp&width=320" the key is at 30, the value starts at 37
// and the next '&' is at 40, so 40 - 30 - 7 = 3 characters, "yUp", are returned.
std::string query_axis(const std::string& target) {
  const auto at = target.find("upAxis=");
  return target.substr(at + 7, target.find('&', at) - at - 7);
}

// A chip LM358 with a STEP file, a scripted `tarnmesh` on PATH that logs its
// arguments, and the service address in the environment.
struct Chip3d {
  // Declared first because bin and log are built from it; it is also destroyed last, after the
  // environment guards.
  TempDir tmp;
  chip::ChipDir chip;
  fs::path bin = tmp / "bin";
  fs::path log = tmp / "tarnmesh.log";
  std::optional<EnvGuard> path_env;
  std::optional<EnvGuard> service_env;
  // The waits render() was asked for, recorded instead of slept.
  std::vector<std::chrono::milliseconds> pauses;

  explicit Chip3d(const std::string& service, bool with_tarnmesh = true) {
    chip.mpn = "LM358";
    chip.dir = tmp / "LM358";
    fs::create_directories(chip.dir);
    chip.step_source = chip.dir / "LM358.step";
    testing::write_file(*chip.step_source, "ISO-10303-21; v1");
    fs::create_directories(bin);
    if (with_tarnmesh) {
      // Writes one argument per line and appends, so a second run would double the log and no
      // longer match features_run(). The exit status is a failure in every test that keeps this
      // script.
      testing::write_script(bin / "tarnmesh",
                            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\nexit 7\n");
    }
    // PATH holds this one directory, so an installed tarnmesh cannot be picked up, and without the
    // script there is no converter to find.
    path_env.emplace("PATH", bin.string());
    service_env.emplace("TARNMESH_SERVICE_API", service);
  }

  tools::Status render() {
    Render3dOptions options;
    options.poll.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    return render_3d(chip, options);
  }

  // Sorted because directory iteration has no fixed order. The STEP file is included in the list.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(chip.dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The marker text keeps "never started" apart from a run without arguments, which would log an
  // empty line.
  std::string tarnmesh_log() const {
    return fs::exists(log) ? testing::read_file(log) : std::string("<not run>");
  }
  // The log of exactly one converter run, arguments in order.
  std::string features_run() const {
    return "features\n" + chip.step_source->string() + "\n--out\n" +
           (chip.dir / "LM358-features.json").string() + "\n";
  }
};

// The body names the requested axis, so the bytes of a saved image show which request it came
// from.
Reply image_for(const SeenRequest& r) { return Reply(200, "PNG " + query_axis(r.target), "image/png"); }

TEST(Render3d, RendersSixOrientationsInOrderThenMakesTheFeaturesFile) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) { return image_for(r); });
  Chip3d c(server.base_url());
  tools::Status s = c.render();
  ASSERT_TRUE(s.ok()) << s.error().describe_chain();

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].target, "/thumbnail?pose=iso&kind=step&upAxis=" + axes[i] +
                                  "&width=320&height=240");
    EXPECT_EQ(seen[i].header("X-Job-Name"), "thumbnail-iso-" + axes[i] + "-LM358-for-vellix");
    EXPECT_EQ(seen[i].body, "ISO-10303-21; v1");
  }
  // '-' sorts before '.', which puts LM358-3d-iso.png after the suffixed names.
  EXPECT_EQ(c.files(), (std::vector<std::string>{
                           "LM358-3d-iso-xdown.png", "LM358-3d-iso-xup.png",
                           "LM358-3d-iso-ydown.png", "LM358-3d-iso-yup.png",
                           "LM358-3d-iso-zdown.png", "LM358-3d-iso.png", "LM358.step"}));
  EXPECT_EQ(testing::read_file(c.chip.dir / "LM358-3d-iso-yup.png"), "PNG yUp");
  EXPECT_EQ(testing::read_file(c.chip.dir / "LM358-3d-iso.png"), "PNG asIs");
  // The converter's own failure (exit 7) changes nothing.
  EXPECT_EQ(c.tarnmesh_log(), c.features_run());
}

TEST(Render3d, OneFailedOrientationIsReportedAndTheOthersStillRender) {
  ScriptedServer server([](const SeenRequest& r, std::size_t i) {
    // The method is tested first because query_axis needs a target with upAxis in it, which a job
    // poll lacks.
    if (r.method == "POST" && query_axis(r.target) == "yUp") {
      return Reply(202, R"({"job_id":"y1"})", "application/json");
    }
    // Requests are counted from 0: asIs, zDown and the yUp submit are 0 to 2, so 3 is the first
    // poll. This holds only while orientations are rendered one after another; the second poll,
    // request 4, reports the failure.
    if (r.target == "/jobs/y1" && i == 3) {
      return Reply(200, R"({"status":"queued"})", "application/json");
    }
    if (r.target == "/jobs/y1") {
      return Reply(200, R"({"status":"failed","error":"bad mesh"})", "application/json");
    }
    return image_for(r);
  });
  Chip3d c(server.base_url());
  // An existing features file is what keeps the converter from running here, not the failed
  // orientation.
  testing::write_file(c.chip.dir / "LM358-features.json", "{}");
  testing::write_file(c.chip.dir / "LM358-3d-iso-yup.png", "earlier yUp image");
  tools::Status s = c.render();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "tarnmesh service render failed for LM358 (yUp): service job failed: bad mesh");
  EXPECT_EQ(s.error().cause(), nullptr);
  EXPECT_EQ(testing::read_file(c.chip.dir / "LM358-3d-iso-yup.png"), "earlier yUp image");
  EXPECT_EQ(testing::read_file(c.chip.dir / "LM358-3d-iso-xdown.png"), "PNG xDown");
  EXPECT_EQ(testing::read_file(c.chip.dir / "LM358-3d-iso-zdown.png"), "PNG zDown");
  // The STEP file, the features file, five new images and the earlier yUp image.
  EXPECT_EQ(c.files().size(), 8u);
  EXPECT_EQ(c.tarnmesh_log(), "<not run>");
  // The queued poll paused once, through the options handed in.
  EXPECT_EQ(c.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});
  EXPECT_EQ(server.request_lines().size(), 8u);  // six submits, two polls
}

TEST(Render3d, UnreachableServiceFailsEveryOrientationAndNamesTheFirst) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  Chip3d c(dead);
  tools::Status s = c.render();
  ASSERT_FALSE(s.ok());
  const std::string head = "tarnmesh service render failed for LM358 (asIs): POST " + dead +
                           "/thumbnail?pose=iso&kind=step&upAxis=asIs&width=320&height=240: ";
  // rfind from position 0 is a prefix test. The text after the prefix depends on the system's
  // connection error, so the next check only asks that there is some.
  EXPECT_EQ(s.error().message().rfind(head, 0), 0u) << s.error().message();
  EXPECT_GT(s.error().message().size(), head.size());
  EXPECT_EQ(c.files(), std::vector<std::string>{"LM358.step"});
  // The converter works from the STEP file alone, so it runs even when no image could be made.
  EXPECT_EQ(c.tarnmesh_log(), c.features_run());
}

TEST(Render3d, StepFileIsReadOnceForAllSixOrientations) {
  fs::path step;
  ScriptedServer server([&](const SeenRequest& r, std::size_t i) {
    // The file is rewritten during the first request and deleted during the second. A render that
    // read it again would send v2 or fail.
    if (i == 0) testing::write_file(step, "ISO-10303-21; v2");
    if (i == 1) fs::remove(step);
    return image_for(r);
  });
  Chip3d c(server.base_url());
  // Set after the server is built, because the fixture that knows the path needs the server's URL
  // first; the handler sees it through its reference.
  step = *c.chip.step_source;
  tools::Status s = c.render();
  ASSERT_TRUE(s.ok()) << s.error().describe_chain();
  // Six images of one model, whatever happened to the file meanwhile.
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& r : seen) EXPECT_EQ(r.body, "ISO-10303-21; v1") << r.target;
}

TEST(Render3d, BytesTheCallerReadAreUploadedWithoutReadingTheFile) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) { return image_for(r); });
  Chip3d c(server.base_url());
  // step_source still names the file, but any attempt to read it would now fail.
  fs::remove(*c.chip.step_source);
  tools::FileRead read;
  read.bytes = "ISO-10303-21; as read";
  Render3dOptions options;
  // Options hold a pointer, so read has to outlive the render_3d call.
  options.step = &read;
  tools::Status s = render_3d(c.chip, options);
  ASSERT_TRUE(s.ok()) << s.error().describe_chain();
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& r : seen) EXPECT_EQ(r.body, read.bytes) << r.target;
}

TEST(Render3d, FeaturesFileDecidesWhetherTheConverterRuns) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) { return image_for(r); });
  struct Case {
    const char* name;
    std::function<void(const fs::path& features)> prepare;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, true},
      {"present", [](const fs::path& f) { testing::write_file(f, "{}"); }, false},
      {"link to a file",
       [](const fs::path& f) {
         // The link target is relative and resolves against the link's own directory, the chip's.
         testing::write_file(f.parent_path() / "real.json", "{}");
         fs::create_symlink("real.json", f);
       },
       false},
      {"dangling link", [](const fs::path& f) { fs::create_symlink("nowhere.json", f); }, true},
      {"directory", [](const fs::path& f) { fs::create_directory(f); }, true},
  };
  for (const Case& k : cases) {
    // A new fixture for each case gives it an empty log and a chip directory without a features
    // file.
    Chip3d c(server.base_url());
    k.prepare(c.chip.dir / "LM358-features.json");
    tools::Status s = c.render();
    EXPECT_TRUE(s.ok()) << k.name;
    EXPECT_EQ(c.tarnmesh_log(), k.runs ? c.features_run() : "<not run>") << k.name;
  }
}

TEST(Render3d, ConverterEndedAtItsTimeLimitLeavesNoFeaturesFile) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) { return image_for(r); });
  struct Case {
    const char* name;
    const char* script_tail;  // after `out` is set to the --out argument
    const char* time_limit;   // seconds
    bool kept;
  };
  const Case cases[] = {
      // What a failing converter finished writing is its own affair.
      {"fails after writing", "printf '{}' > \"$out\"\nexit 7\n", "600", true},
      {"hangs after half a file", "printf '{\"bbox' > \"$out\"\nexec sleep 30\n", "1", false},
  };
  for (const Case& k : cases) {
    Chip3d c(server.base_url());
    // The converter is called as "features <step> --out <path>", so $4 is the output path.
    testing::write_script(c.bin / "tarnmesh", std::string("#!/bin/sh\nout=$4\n") + k.script_tail);
    EnvGuard limit("VELLIX_TOOL_TIMEOUT", k.time_limit);
    // The hanging script needs sleep, an external program, which the fixture's PATH of one
    // directory would not find. Both guards are declared after the fixture and so end before its
    // own.
    EnvGuard path("PATH", c.bin.string() + ":/usr/bin:/bin");
    tools::Status s = c.render();
    EXPECT_TRUE(s.ok()) << k.name;
    // Half a JSON file left behind would count as present and stop later renders from running the
    // converter, so the timed-out case must leave none.
    EXPECT_EQ(fs::exists(c.chip.dir / "LM358-features.json"), k.kept) << k.name;
  }
}

TEST(Render3d, NothingHappensWithoutAStepFile) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) { return image_for(r); });
  Chip3d c(server.base_url());
  // The chip has no STEP path at all, and the render must stop before contacting the service or
  // starting the converter.
  c.chip.step_source.reset();
  tools::Status s = c.render();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "no .step in " + c.chip.dir.string());
  EXPECT_TRUE(server.seen().empty());
  EXPECT_EQ(c.tarnmesh_log(), "<not run>");
}

TEST(Render3d, MissingConverterDoesNotAffectTheResult) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) { return image_for(r); });
  Chip3d c(server.base_url(), /*with_tarnmesh=*/false);
  // Default options use the real sleep, which costs nothing here because each reply is a finished
  // image and no job is polled.
  tools::Status s = render_3d(c.chip);  // the plain entry point, as the render driver calls it
  EXPECT_TRUE(s.ok()) << s.error().describe_chain();
  EXPECT_EQ(server.seen().size(), 6u);
  EXPECT_FALSE(fs::exists(c.chip.dir / "LM358-features.json"));
}

}  // namespace
}  // namespace vellix::render_3d
