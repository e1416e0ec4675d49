// The offline 3D stand-ins run as separate programs: the STEP converter
// `tarnmesh`, the render service `service-tarnmesh` and `wiki-standin`.
// Each model here is a generated package, small enough to render quickly.

#include <png.h>

#include <array>
#include <cmath>
#include <httplib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "companions_occt/background_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

// Runs the 3D companion programs as child processes and judges them from outside by exit status,
// output streams, written files and HTTP replies. The converter tests work on models generated
// into a temporary directory, while the server tests start a background server, require a non-zero
// port and then send requests through its client. Tests of the render service share one generated
// model, which is made once before the first of them runs. Returned images are checked by their
// header fields or decoded to pixels, so a reply has to be a real picture of the right size.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vellix::testing::read_file;
using vellix::testing::run_program;
using vellix::testing::BackgroundServer;
using vellix::testing::TempDir;
using vellix::testing::write_file;

fs::path bin_dir() { return vellix::testing::companions_bin(); }
std::string tool(const char* name) { return (bin_dir() / name).string(); }

// More than 24 bytes are required so that png_size can read bytes 16 to 23 afterwards. The first
// chunk's type starts at byte 12 because the 8-byte signature is followed by a 4-byte chunk
// length.
bool is_png(const std::string& body) {
  return body.size() > 24 && body.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 &&
         body.compare(12, 4, "IHDR") == 0;
}

// Each byte goes through uint8_t first, since a plain char may be signed and a byte of 0x80 or
// more would then spread ones over the higher bits. Bytes 00 00 01 40 give 320. There is no bounds
// check, so the caller must make sure that at + 3 lies inside the string.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Width and height from the PNG header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& body) {
  // Call this only after is_png has accepted the body; the IHDR data begins at byte 16 with width,
  // then height.
  return {be32(body, 16), be32(body, 20)};
}

// The RGB pixels of an 8-bit RGB PNG, row by row; empty when it does not decode.
std::vector<std::array<double, 3>> png_pixels(const std::string& body, std::uint32_t& width) {
  std::vector<std::array<double, 3>> out;
  png_image image{};
  // libpng refuses the image unless the version is set before reading begins.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, body.data(), body.size())) return out;
  // The format has to be set between begin and finish: it makes libpng convert the pixels to three
  // bytes each, and PNG_IMAGE_SIZE depends on it. A 320 x 240 image needs 230400 bytes.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return out;
  // Written only after a full decode; on the early returns the caller's width keeps its old value.
  width = image.width;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) out.push_back({double(rgb[i]), double(rgb[i + 1]), double(rgb[i + 2])});
  return out;
}

// Relative luminance of an sRGB pixel (WCAG).
double luminance(const std::array<double, 3>& p) {
  // Undoes the sRGB curve, which is linear near black and a power above. The weights below add up
  // to 1, so a grey pixel's luminance equals this value for its channel: sRGB 0.23 gives about
  // 0.043.
  auto lin = [](double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2]);
}

// The values go into the query unchecked, which lets the error cases ask for an unsupported axis
// or a zero width through the same builder.
std::string thumbnail_path(const std::string& up_axis, int width, int height) {
  return "/thumbnail?pose=iso&kind=step&upAxis=" + up_axis + "&width=" + std::to_string(width) +
         "&height=" + std::to_string(height);
}

// Builds configured without the stand-ins still compile this folder.
class CompanionsBuilt : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef VELLIX_COMPANIONS_BUILT
    // A skip in a global environment's SetUp skips the whole run, so the single tests need no
    // check of their own.
    GTEST_SKIP() << "the companion programs are not part of this build";
#endif
  }
};
// The initialiser registers the environment before main runs the tests. GoogleTest takes
// ownership, so nothing here deletes it.
const auto* const companions_env = ::testing::AddGlobalTestEnvironment(new CompanionsBuilt);

// --- tarnmesh -------------------------------------------------------------

struct PackageCase {
  // Also becomes the name of the test instance, so it must be unique and free of characters such
  // as a hyphen.
  const char* package;
  // Each pair is the lower and upper bound in millimetres.
  double x[2], y[2], z[2];
};

class TarnmeshFeatures : public ::testing::TestWithParam<PackageCase> {};

TEST_P(TarnmeshFeatures, SampleModelReadsBackWithItsExactBox) {
  const PackageCase& c = GetParam();
  TempDir dir;
  const fs::path step = dir / "model.step";
  const fs::path features = dir / "model-features.json";
  auto made = run_program(tool("tarnmesh"), {"sample", step.string(), "--package", c.package});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto run = run_program(tool("tarnmesh"), {"features", step.string(), "--out", features.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");  // OCCT's own chatter must not reach standard output

  const auto doc = nlohmann::json::parse(read_file(features));
  const auto& box = doc.at("bbox_mm");
  // The JSON library keeps object keys sorted, so this proves that exactly these three axes exist,
  // not the order in which the file lists them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : box.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("x", "y", "z"));
  const double* want[3] = {c.x, c.y, c.z};
  const char* axes[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    const auto& axis = box.at(axes[a]);
    ASSERT_TRUE(axis.is_array()) << axes[a];
    // Checked fatally because indexing a constant array past its end is undefined.
    ASSERT_EQ(axis.size(), 2u) << axes[a];
    EXPECT_NEAR(axis[0].get<double>(), want[a][0], 1e-6) << axes[a];
    EXPECT_NEAR(axis[1].get<double>(), want[a][1], 1e-6) << axes[a];
  }
  EXPECT_GT(doc.at("solids").get<int>(), 2);  // body, leads or pads, pin-1 mark
  EXPECT_GT(doc.at("volume_mm3").get<double>(), 0.0);
  EXPECT_GE(doc.at("colors").size(), 2u);
}

// Lead tips span the x axis; the seating plane is z = 0.
INSTANTIATE_TEST_SUITE_P(Packages, TarnmeshFeatures,
                         ::testing::Values(PackageCase{"soic8", {-3.0, 3.0}, {-2.45, 2.45}, {0, 1.75}},
                                           PackageCase{"vqfn16", {-1.5, 1.5}, {-1.5, 1.5}, {0, 0.9}}),
                         [](const auto& info) { return std::string(info.param.package); });

TEST(Tarnmesh, UnreadableStepFailsAndWritesNoFeaturesFile) {
  TempDir dir;
  write_file(dir / "garbage.step", "ISO-10303-21;\nHEADER;\nthis is not a model\n");
  write_file(dir / "empty.step", "");
  write_file(dir / "text.step", "hello, world\n");
  // The last name is never written, which covers an input file that does not exist.
  for (const char* name : {"garbage.step", "empty.step", "text.step", "missing.step"}) {
    // Each input gets its own output name, so a file left by one case cannot be mistaken for
    // another's.
    const fs::path out = dir / (std::string(name) + ".json");
    auto run = run_program(tool("tarnmesh"),
                           {"features", (dir / name).string(), "--out", out.string()});
    EXPECT_EQ(run.exit_code, 1) << name;
    EXPECT_THAT(run.err, ::testing::HasSubstr(name));
    EXPECT_EQ(run.out, "") << name;
    EXPECT_FALSE(fs::exists(out)) << name;
  }
}

TEST(Tarnmesh, VersionAndUsageErrors) {
  auto version = run_program(tool("tarnmesh"), {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_THAT(version.out, ::testing::StartsWith("tarnmesh "));

  TempDir dir;
  // Serves as input in one case and as output in another, and is never created here; the last
  // check shows that the refused sample command did not write it.
  const std::string out = (dir / "x.step").string();
  const std::vector<std::vector<std::string>> usage_errors = {
      {},
      {"features", out},
      {"sample", out, "--package", "dip99"},
      {"frobnicate"},
  };
  for (const auto& args : usage_errors) {
    auto run = run_program(tool("tarnmesh"), args);
    // Wrong usage exits with 2, apart from the 1 that an unreadable model gives.
    EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_NE(run.err, "") << ::testing::PrintToString(args);
  }
  EXPECT_FALSE(fs::exists(out));
}

// --- service-tarnmesh -----------------------------------------------------

class RenderService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto made = run_program(tool("tarnmesh"),
                            {"sample", (dir_->path() / "m.step").string(), "--package", "sot23-5"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Keeps the model's bytes in memory so each test can post them directly.
    step_ = new std::string(read_file(dir_->path() / "m.step"));
  }
  static void TearDownTestSuite() {
    delete step_;
    delete dir_;
  }

  // The result is false when no reply arrived, so callers must test it before they look at the
  // status or body.
  static httplib::Result post(httplib::Client& c, const std::string& path, const std::string& body) {
    return c.Post(path.c_str(), body, "application/step");
  }

  static TempDir* dir_;
  static std::string* step_;
};
TempDir* RenderService::dir_ = nullptr;
std::string* RenderService::step_ = nullptr;

TEST_F(RenderService, DarkBodyReadsAgainstTheCanvasWithALightOutline) {
  TempDir dir;
  auto made = run_program(tool("tarnmesh"), {"sample", (dir / "q.step").string(), "--package", "vqfn16"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  BackgroundServer server(tool("service-tarnmesh"), {"--mode", "sync"}, dir.path());
  ASSERT_NE(server.port(), 0);
  auto c = server.client();
  auto png = post(c, thumbnail_path("asIs", 320, 240), read_file(dir / "q.step"));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  std::uint32_t width = 0;
  const auto pixels = png_pixels(png->body, width);
  // Catches a failed decode too, and guards what follows: front() needs a pixel and the loop
  // divides by width.
  ASSERT_EQ(pixels.size(), 320u * 240u);

  // The top left pixel stands for the background, so the model must not reach that corner.
  const auto canvas = pixels.front();
  auto is_canvas = [&](std::size_t i) {
    for (int k = 0; k < 3; ++k) {
      // Allows a difference of 2 out of 255 per channel; a difference of 3 in one channel already
      // counts as model.
      if (std::fabs(pixels[i][k] - canvas[k]) > 2) return false;
    }
    return true;
  };
  // The body's rim (pixels touching the canvas) against its inside.
  double rim = 0, inside = 0, all = 0;
  std::size_t rim_n = 0, inside_n = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (is_canvas(i)) continue;
    const std::size_t x = i % width, y = i / width;
    bool touches = false;
    // Looks up to two pixels along the row and the column, not diagonally. The signed bounds tests
    // matter: at x = 0 a step of -1 would otherwise read the end of the previous row.
    for (int d = -2; d <= 2; ++d) {
      const long nx = long(x) + d, ny = long(y) + d;
      if (nx >= 0 && nx < long(width) && is_canvas(y * width + std::size_t(nx))) touches = true;
      if (ny >= 0 && ny < 240 && is_canvas(std::size_t(ny) * width + x)) touches = true;
    }
    const double l = luminance(pixels[i]);
    all += l;
    (touches ? rim : inside) += l;
    ++(touches ? rim_n : inside_n);
  }
  // Both counts are divisors below, and a blank picture stops here.
  ASSERT_GT(rim_n, 0u);
  ASSERT_GT(inside_n, 0u);
  EXPECT_GT(rim / rim_n, inside / inside_n) << "the silhouette is drawn lighter than the body";
  // The sample's body (sRGB 0.23) is lighter than most real plastic; it must clear the
  // 1.6 : 1 a black one needs by a margin.
  const double body = all / double(rim_n + inside_n);
  // This is the WCAG contrast ratio with the body on top, so the body must be the lighter one.
  // Luminances of 0.15 and 0.01 would give 0.20 / 0.06, about 3.3.
  EXPECT_GT((body + 0.05) / (luminance(canvas) + 0.05), 2.0);
}

TEST_F(RenderService, SyncModeAnswersWithThePngOfTheRequestedSize) {
  BackgroundServer server(tool("service-tarnmesh"), {"--mode", "sync"}, dir_->path());
  ASSERT_NE(server.port(), 0);
  auto c = server.client();

  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(nlohmann::json::parse(health->body).at("status"), "ok");

  auto as_is = post(c, thumbnail_path("asIs", 64, 48), *step_);
  ASSERT_TRUE(as_is);
  ASSERT_EQ(as_is->status, 200) << as_is->body;
  EXPECT_EQ(as_is->get_header_value("Content-Type"), "image/png");
  ASSERT_TRUE(is_png(as_is->body));
  // Unequal sides make swapped width and height show up.
  EXPECT_EQ(png_size(as_is->body), std::make_pair(64u, 48u));

  // Same upload, other pose: served from the cached mesh, but a different view.
  auto z_down = post(c, thumbnail_path("zDown", 40, 30), *step_);
  ASSERT_TRUE(z_down);
  ASSERT_EQ(z_down->status, 200);
  ASSERT_TRUE(is_png(z_down->body));
  EXPECT_EQ(png_size(z_down->body), std::make_pair(40u, 30u));
  // Uses the same size as the first picture, so that differing bytes come from the pose and not
  // from the dimensions.
  auto x_up = post(c, thumbnail_path("xUp", 64, 48), *step_);
  ASSERT_TRUE(x_up);
  EXPECT_NE(x_up->body, as_is->body);

  struct BadCase {
    std::string path;
    std::string body;
    int status;
  };
  // Bad parameters and an empty body are answered with 400, while a body that is present but
  // cannot be read as a model gets 422.
  const std::vector<BadCase> bad = {
      {thumbnail_path("zUp", 64, 48), *step_, 400},
      {thumbnail_path("asIs", 0, 48), *step_, 400},
      {thumbnail_path("asIs", 64, 48), "", 400},
      {thumbnail_path("asIs", 64, 48), "ISO-10303-21;\nnot a model\n", 422},
  };
  for (const auto& b : bad) {
    auto res = post(c, b.path, b.body);
    ASSERT_TRUE(res) << b.path;
    EXPECT_EQ(res->status, b.status) << b.path;
    EXPECT_NE(nlohmann::json::parse(res->body).at("error").get<std::string>(), "") << b.path;
  }
}

TEST_F(RenderService, AsyncModeRunsJobsThatArePolledAndFetched) {
  BackgroundServer server(tool("service-tarnmesh"), {"--mode", "async"}, dir_->path());
  ASSERT_NE(server.port(), 0);
  auto c = server.client();

  // Uses EXPECT because ASSERT cannot return from a lambda that yields a value; a missing reply
  // gives an empty id, which the caller asserts on.
  auto submit = [&](const std::string& body) {
    auto res = post(c, thumbnail_path("yUp", 48, 36), body);
    EXPECT_TRUE(res);
    EXPECT_EQ(res ? res->status : 0, 202);
    return res ? nlohmann::json::parse(res->body).at("job_id").get<std::string>() : std::string();
  };
  // Polls until the job ends; a bounded count, not a time limit.
  auto wait_for = [&](const std::string& id) {
    nlohmann::json last;
    // 1200 rounds with a 50 ms pause allow at least 60 seconds. When they run out, the last
    // unfinished status is returned and fails the caller's check.
    for (int i = 0; i < 1200; ++i) {
      auto res = c.Get(("/jobs/" + id).c_str());
      if (!res || res->status != 200) return nlohmann::json();
      last = nlohmann::json::parse(res->body);
      const std::string status = last.at("status");
      if (status == "complete" || status == "failed") return last;
      EXPECT_THAT(status, ::testing::AnyOf("queued", "running"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  };

  const std::string good = submit(*step_);
  // Submitted before the first job is polled, so the server has to keep the two apart, and the
  // broken one must not spoil the good one.
  const std::string bad = submit("ISO-10303-21;\nnot a model\n");
  ASSERT_NE(good, "");
  ASSERT_NE(bad, "");
  EXPECT_NE(good, bad);

  const auto done = wait_for(good);
  ASSERT_EQ(done.value("status", ""), "complete") << done.dump();
  auto result = c.Get(("/jobs/" + good + "/result").c_str());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  ASSERT_TRUE(is_png(result->body));
  EXPECT_EQ(png_size(result->body), std::make_pair(48u, 36u));

  const auto failed = wait_for(bad);
  EXPECT_EQ(failed.value("status", ""), "failed") << failed.dump();
  EXPECT_NE(failed.value("error", ""), "");
  auto no_result = c.Get(("/jobs/" + bad + "/result").c_str());
  ASSERT_TRUE(no_result);
  // Any error status will do here; only an unknown job is held to exactly 404.
  EXPECT_GE(no_result->status, 400);

  auto unknown = c.Get("/jobs/no-such-job");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

// --- wiki-standin ---------------------------------------------------------

TEST(WikiStandin, ServesTheSkillFileAndNothingElse) {
  TempDir dir;
  // Contains line breaks and a non-ASCII dash, so the comparison below shows that the text arrives
  // byte for byte.
  const std::string skill = "# vellix skill\n\nUse `vellix once <MPN>` — then read the report.\n";
  write_file(dir / "SKILL.md", skill);
  BackgroundServer server(tool("wiki-standin"), {"--skill", (dir / "SKILL.md").string()}, dir.path());
  ASSERT_NE(server.port(), 0);
  auto c = server.client();
  auto res = c.Get("/static/apps/vellix/SKILL.md");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, skill);
  // Differs from the served path only in the application name.
  auto other = c.Get("/static/apps/other/SKILL.md");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

TEST(WikiStandin, DefaultSkillFileIsTheCheckedInOne) {
  TempDir dir;
  BackgroundServer server(tool("wiki-standin"), {}, dir.path());
  ASSERT_NE(server.port(), 0);
  auto c = server.client();
  auto res = c.Get("/static/apps/vellix/SKILL.md");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Compares with the file in the source tree instead of fixed text, so editing the skill file
  // does not break this test.
  EXPECT_EQ(res->body, read_file(fs::path(VELLIX_SOURCE_DIR) / "companions/wiki/SKILL.md"));
}

}  // namespace
