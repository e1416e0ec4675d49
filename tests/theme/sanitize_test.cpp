/*
 * Checks remove_active_content by comparing its whole output text with an exact expected string.
 * Input runs from a plain drawing that must come back byte for byte, through scripts, event
 * attributes and outside links, to markup that is cut off halfway. A last test feeds the result
 * back in, since cleaned text must pass through again unchanged.
 */
#include "theme/sanitize.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vellix::theme {
namespace {

TEST(RemoveActiveContent, TakesOutWhatRunsOrFetchesAndKeepsTheDrawing) {
  struct Case {
    const char* what;
    // The comparison is exact, so spacing and quote style count: the untouched drawing keeps its
    // single quotes, while a tag that loses an attribute also loses the space around it, as when
    // <rect  onmouseover=x /> becomes <rect/>.
    std::string in;
    std::string out;
  };
  // Several inputs are built to mislead a simple text search. The </script> inside CDATA must not
  // close the script, or alert(1) would be left behind as text. Broken markup loses content rather
  // than keeping it: an open script is dropped to the end of the input, and so is an unfinished
  // tag.
  const Case cases[] = {
      {"drawing untouched",
       "<?xml version=\"1.0\"?><!-- c --><svg viewBox=\"0 0 1 1\"><g id=\"a\"><rect x='1' "
       "width=\"2\"/><use href=\"#a\"/><style><![CDATA[rect{fill:red}]]></style></g></svg>",
       "<?xml version=\"1.0\"?><!-- c --><svg viewBox=\"0 0 1 1\"><g id=\"a\"><rect x='1' "
       "width=\"2\"/><use href=\"#a\"/><style><![CDATA[rect{fill:red}]]></style></g></svg>"},
      {"script with nested markup and a fake end in CDATA",
       "<svg><script><![CDATA[</script><b>]]>alert(1)</script><rect/></svg>",
       "<svg><rect/></svg>"},
      {"namespaced, upper-case and self-closing scripts",
       "<svg><svg:script>x</svg:script><SCRIPT href=\"x.js\"/><rect/></svg>", "<svg><rect/></svg>"},
      {"foreignObject with HTML inside",
       "<svg><foreignObject><div><iframe src=\"x\"></iframe></div></foreignObject></svg>",
       "<svg></svg>"},
      {"event attributes in any case and prefix",
       "<svg onload=\"a()\" ONCLICK='b()' ev:onfocusin=\"c\" width=\"1\"><rect  onmouseover=x /></svg>",
       "<svg width=\"1\"><rect/></svg>"},
      {"external and javascript links; fragments and raster data kept",
       "<svg><a href=\" javascript:a()\"/><a xlink:href=\"http://x/\"/><image "
       "href=\"data:image/svg+xml;base64,AA\"/><image href=\"data:image/png;base64,AA\"/><use "
       "xlink:href=\"#k\"/></svg>",
       "<svg><a/><a/><image/><image href=\"data:image/png;base64,AA\"/><use "
       "xlink:href=\"#k\"/></svg>"},
      {"an animation that sets an href",
       "<svg><a><set attributeName=\"href\" to=\"javascript:a()\"/><animate "
       "attributeName=\"xlink:href\" values=\"javascript:a()\"></animate><animate "
       "attributeName=\"x\" to=\"1\"/></a></svg>",
       "<svg><a><animate attributeName=\"x\" to=\"1\"/></a></svg>"},
      {"doctype with entities and a style sheet instruction",
       "<?xml-stylesheet href=\"http://x/s.css\"?><!DOCTYPE svg [<!ENTITY e \"<script>a()</script>\">"
       "]><svg>&e;</svg>",
       "<svg>&e;</svg>"},
      {"'>' inside a quoted value does not end the tag",
       "<svg><rect title=\"a>b\" onclick=\"x>y\"/></svg>", "<svg><rect title=\"a>b\"/></svg>"},
      {"an element left open drops to the end", "<svg><rect/><script>a()", "<svg><rect/>"},
      {"a tag left open drops to the end", "<svg><rect onload=\"a()", "<svg>"},
      {"a closing tag keeps only its name", "<svg></svg onclick=\"a\">", "<svg></svg>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remove_active_content(c.in), c.out) << c.what;
  }
}

TEST(RemoveActiveContent, IsIdempotent) {
  // Mixes parts that go (an event attribute, a script, an outside link) with parts that stay, so
  // the second pass has real output to work on.
  const std::string svg =
      "<svg onload=\"a\"><script>x</script><a href=\"http://x\"><rect/></a><use href=\"#r\"/></svg>";
  const std::string once = remove_active_content(svg);
  EXPECT_EQ(remove_active_content(once), once);
}

}  // namespace
}  // namespace vellix::theme
