/*
 * Pins the next steps and the one-line JSON report made from the outcome of a render. The outcomes
 * are built in memory by one helper, and a test edits their failures where it needs other messages
 * or causes. The reports are made with std::nullopt in place of a manifest, and they are checked
 * by their beginning and by fragments, because long hint texts lie between.
 */
#include "cli/once_report.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellix::cli {
namespace {

using Steps = std::vector<std::string>;

// Failures are appended in render order, so their indexes depend on the flags: outcome(false,
// true, false) has sym at 0 and 3d at 1.
library::RenderOutcome outcome(bool sym, bool fp, bool d3) {
  library::RenderOutcome o;
  o.mpn = "NE555";
  o.rendered_kinds = {sym, fp, d3};
  if (!sym) o.failures.push_back({"sym", "x"});
  if (!fp) o.failures.push_back({"fp", "y"});
  if (!d3) o.failures.push_back({"3d", "z"});
  return o;
}

TEST(OnceNextSteps, DependOnFlagsAndOnTheReopenedChip) {
  const Steps rendered = {
      "Manifest written: cat library/NE555/NE555-thumbs.json",
      "Open the 3D in interactive mode: orvane-step view library/NE555/NE555.step",
      "Open all thumbnails as VS Code tabs: orvane-vscode open library/NE555/NE555-symbol.svg && "
      "orvane-vscode open library/NE555/NE555-footprint.svg && orvane-vscode open "
      "library/NE555/NE555-3d-iso.png"};
  const Steps failed = {"Inspect failures: cat library/NE555/.thumb-errors.json",
                        "Retry just the failed kinds: vellix rerender NE555 --kind sym|fp|3d"};
  EXPECT_EQ(once_next_steps(outcome(true, true, true), true), rendered);
  // Without the reopened chip a full render has no steps to offer, while the failure steps below
  // appear with either value of the flag.
  EXPECT_EQ(once_next_steps(outcome(true, true, true), false), Steps{});
  EXPECT_EQ(once_next_steps(outcome(true, false, true), true), failed);
  EXPECT_EQ(once_next_steps(outcome(true, true, false), false), failed);
}

TEST(OnceReport, ChipThatCouldNotBeReopenedHasANullManifest) {
  const std::string report = once_report(outcome(true, true, true), std::nullopt);
  EXPECT_NE(report.find(R"("next_steps":[],)"), std::string::npos) << report;
  EXPECT_NE(report.find(R"(,"errors":[],"failures":[],"fp":true,"manifest":null,"mpn":"NE555","ok":true,)"
                        R"("schema":1,"sym":true})"),
            std::string::npos)
      << report;
  // Members are in byte order, which puts "3d" and "_hints" ahead of the letters.
  EXPECT_EQ(report.rfind(R"({"3d":true,"_hints":{"atmosphere":)", 0), 0u);
  EXPECT_EQ(report.find('\n'), std::string::npos);
}

TEST(OnceReport, ErrorsKeepRenderOrderAndEscaping) {
  library::RenderOutcome o = outcome(false, true, false);
  // The message holds a real newline. In the raw strings below, \n is a backslash and an n, the
  // escaped form that keeps the report on one line.
  o.failures[0].message = "quote \" and\nnewline";
  o.failures[1].causes = {"no such file"};
  const std::string report = once_report(o, std::nullopt);
  EXPECT_NE(report.find(R"("errors":[["sym","quote \" and\nnewline"],["3d","z"]],)"
                        R"("failures":[{"causes":[],"kind":"sym","message":"quote \" and\nnewline"},)"
                        R"({"causes":["no such file"],"kind":"3d","message":"z"}],"fp":true,)"
                        R"("manifest":null,"mpn":"NE555","ok":false,"schema":1,"sym":false})"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace vellix::cli
