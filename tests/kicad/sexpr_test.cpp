// The s-expression reader takes files from whoever filled the library:
// malformed and hostile text gives an error naming where, never a crash.

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kicad/sexpr.hpp"

namespace vellix::kicad {
namespace {

TEST(Sexpr, ReadsListsAtomsAndQuotedStrings) {
  auto tree = read_sexpr(R"((pad "1" smd rect (at -2.5 1e-1 90) (size 1 0.6) (net 0 "a \"b\"")))");
  ASSERT_TRUE(tree) << tree.error().message();
  const Tree& t = *tree;
  const auto top = t.children(t.root());
  ASSERT_EQ(top.size(), 1u);
  const auto pad = top[0];
  EXPECT_EQ(t.head(pad), "pad");
  EXPECT_EQ(t.atom_at(pad, 0), "1");
  EXPECT_EQ(t.atom_at(pad, 2), "rect");
  EXPECT_EQ(t.atom_at(pad, 3), std::nullopt);  // a list, not an atom
  const auto at = t.find(pad, "at");
  EXPECT_EQ(t.number_at(at, 0), -2.5);
  EXPECT_EQ(t.number_at(at, 1), 0.1);
  EXPECT_EQ(t.number_at(at, 2), 90);
  EXPECT_EQ(t.number_at(at, 3), std::nullopt);
  EXPECT_EQ(t.atom_at(t.find(pad, "net"), 1), "a \"b\"");
  EXPECT_EQ(t.find(pad, "drill"), no_node);
}

TEST(Sexpr, AtomsOfAShortTextSurviveTheTreeBeingMoved) {
  // Short enough to sit inside a string object: moving the text along with
  // the tree would leave the atoms pointing at the old object.
  auto read = read_sexpr("(pad 1)");
  ASSERT_TRUE(read) << read.error().message();
  Tree moved = std::move(*read);
  const auto pad = moved.children(moved.root()).at(0);
  EXPECT_EQ(moved.head(pad), "pad");
  EXPECT_EQ(moved.atom_at(pad, 0), "1");
}

TEST(Sexpr, FlagsInBothSpellings) {
  auto tree = read_sexpr("(a hide) (b (hide yes)) (c (hide no)) (d \"hide\")");
  ASSERT_TRUE(tree);
  const auto top = tree->children(tree->root());
  EXPECT_TRUE(tree->has_flag(top[0], "hide"));
  EXPECT_TRUE(tree->has_flag(top[1], "hide"));
  EXPECT_FALSE(tree->has_flag(top[2], "hide"));
  EXPECT_FALSE(tree->has_flag(top[3], "hide"));  // a quoted word is text, not a flag
}

TEST(Sexpr, NumbersAreStrict) {
  EXPECT_EQ(parse_number("+2"), 2);
  EXPECT_EQ(parse_number("-1.27"), -1.27);
  for (const char* bad : {"", "+", "1.2.3", "12mm", "nan", "inf", "1e999", "0x10", " 1"}) {
    EXPECT_EQ(parse_number(bad), std::nullopt) << bad;
  }
}

struct Malformed {
  std::string text;
  std::string message;
};

TEST(Sexpr, MalformedTextNamesTheFault) {
  const Malformed cases[] = {
      {"(a (b)", "unclosed '(' at end of file"},
      {"(a))", "unbalanced ')' at byte 3"},
      {"(a \"open)", "unterminated string at byte 3"},
      {"(a \"ends in a backslash\\", "unterminated string at byte 3"},
      {std::string(65, '(') + std::string(65, ')'), "nesting deeper than 64 at byte 64"},
  };
  for (const auto& c : cases) {
    auto tree = read_sexpr(c.text);
    ASSERT_FALSE(tree) << c.text;
    EXPECT_EQ(tree.error().message(), c.message) << c.text;
  }
}

TEST(Sexpr, LimitsHoldOnHostileSizes) {
  // A million open brackets: refused at the depth limit, not by the stack.
  auto deep = read_sexpr(std::string(1'000'000, '('));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "nesting deeper than 64 at byte 64");

  ReadLimits small;
  small.max_nodes = 100;
  std::string many = "(";
  for (int i = 0; i < 200; ++i) many += " x";
  many += ")";
  auto wide = read_sexpr(many, small);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message().rfind("more than 100 nodes at byte ", 0), 0u);

  small.max_bytes = 10;
  auto big = read_sexpr("(0123456789)", small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "file larger than 10 bytes");
}

}  // namespace
}  // namespace vellix::kicad
