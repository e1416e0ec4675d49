// `status --all --json` is written in pieces; joined they must be the bytes
// of the one document built whole, whatever the root's name holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/machine_reports.hpp"
#include "manifest/json_writer.hpp"

namespace {

using vellix::library::ChipAssessment;
namespace freshness = vellix::freshness;
namespace chip = vellix::chip;

// Builds a chip whose kinds all share one freshness and one reason; only the JSON around them
// matters here.
ChipAssessment assessment(std::string mpn, bool pending, freshness::Freshness f) {
  ChipAssessment a;
  a.mpn = std::move(mpn);
  a.pending = pending;
  for (chip::Kind k : chip::all_kinds) {
    // The slot is the kind's own value, so each entry lands in its place whatever order all_kinds
    // has.
    a.kinds[static_cast<std::size_t>(k)] = {k, {f, freshness::Reason::source_changed}};
  }
  return a;
}

// nlohmann::json sorts object keys, so `chips` comes first and `library` and `schema` follow the
// list. That is why the head needs no root and the tail takes it.
std::string whole_document(const std::filesystem::path& root,
                           const std::vector<ChipAssessment>& chips) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& a : chips) {
    list.push_back(
        {{"freshness", vellix::cli::kinds_json(a)}, {"mpn", a.mpn}, {"pending", a.pending}});
  }
  return vellix::manifest::compact_json(
      {{"chips", std::move(list)}, {"library", root.string()}, {"schema", vellix::cli::json_schema}});
}

TEST(StatusJsonPieces, JoinedTheyAreTheWholeDocument) {
  // With no chips, the head and tail must join up on their own. The names with a quote, a
  // backslash and a control character need escaping in each entry.
  const std::vector<std::vector<ChipAssessment>> libraries = {
      {},
      {assessment("A", false, freshness::Freshness::fresh)},
      {assessment("A\"b\\c", true, freshness::Freshness::stale),
       assessment("µ\x01", false, freshness::Freshness::no_source),
       assessment("Z", false, freshness::Freshness::failed)},
  };
  for (const char* root : {"/lib", "/a \"quoted\"\\ root/\x1f/ünï"}) {
    for (const auto& chips : libraries) {
      std::string joined(vellix::cli::library_status_head);
      for (std::size_t i = 0; i < chips.size(); ++i) {
        // The comma belongs to whoever joins the pieces; an entry does not bring one.
        if (i > 0) joined += ',';
        joined += vellix::cli::library_status_entry(chips[i]);
      }
      joined += vellix::cli::library_status_tail(root);
      EXPECT_EQ(joined, whole_document(root, chips)) << root;
      // The function that builds the report in one go must give the same bytes too.
      EXPECT_EQ(vellix::cli::library_status_json(root, chips), joined) << root;
    }
  }
}

}  // namespace
