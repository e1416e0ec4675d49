/*
 * Copies an SVG from left to right, leaving out listed elements, event attributes, declarations
 * and hrefs of other than the accepted forms. The main loop finds the next '<', tells whether it
 * opens a comment-like block, a declaration or a tag, and copies, rebuilds or skips it. Tags are
 * parsed into views on the input, so the input must outlive them. The three checks must keep their
 * order, because the tag parser knows nothing of comments or declarations.
 */
#include "theme/sanitize.hpp"

#include <vector>

namespace vellix::theme {
namespace {

constexpr auto npos = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool istarts(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The name without its namespace prefix ("xlink:href" -> "href").
std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == npos ? name : name.substr(colon + 1);
}

// The views point into the input. Since raw includes the white space in front, a kept attribute
// can be appended as it stands and the source spacing survives.
struct Attribute {
  std::string_view name;
  std::string_view value;
  std::string_view raw;  // from the space before the name to the end of the value
};

struct Tag {
  std::string_view name;
  bool closing = false;
  bool self_closing = false;
  std::vector<Attribute> attributes;
  std::size_t end = npos;  // just past '>', npos when the input ends first
};

// The tag opening at s[at] == '<'. Quoted values may hold '>' and '/'.
Tag parse_tag(std::string_view s, std::size_t at) {
  Tag t;
  std::size_t p = at + 1;
  if (p < s.size() && s[p] == '/') {
    t.closing = true;
    ++p;
  }
  const std::size_t name_from = p;
  while (p < s.size() && !is_space(s[p]) && s[p] != '>' && s[p] != '/') ++p;
  t.name = s.substr(name_from, p - name_from);
  for (;;) {
    const std::size_t space_from = p;
    while (p < s.size() && is_space(s[p])) ++p;
    if (p >= s.size()) return t;
    if (s[p] == '>') {
      t.end = p + 1;
      return t;
    }
    if (s[p] == '/') {
      if (p + 1 < s.size() && s[p + 1] == '>') {
        t.self_closing = true;
        t.end = p + 2;
        return t;
      }
      ++p;  // a stray slash is not kept
      continue;
    }
    Attribute a;
    const std::size_t attr_from = p;
    while (p < s.size() && !is_space(s[p]) && s[p] != '=' && s[p] != '>' && s[p] != '/') ++p;
    a.name = s.substr(attr_from, p - attr_from);
    // The look ahead for '=' uses its own index. In "a b c='1'" the name b has no value, so p
    // stays right behind it and the next space goes into the raw text of c.
    std::size_t q = p;
    while (q < s.size() && is_space(s[q])) ++q;
    if (q < s.size() && s[q] == '=') {
      ++q;
      while (q < s.size() && is_space(s[q])) ++q;
      if (q >= s.size()) return t;
      if (s[q] == '"' || s[q] == '\'') {
        const std::size_t close = s.find(s[q], q + 1);
        // An unclosed quote returns with end still npos, which callers take as the input ending
        // inside the tag.
        if (close == npos) return t;
        a.value = s.substr(q + 1, close - q - 1);
        p = close + 1;
      } else {
        // An unquoted value runs to white space or '>' and keeps its slashes: "a=b/>" gives the
        // value "b/" and a tag that is not self-closing.
        const std::size_t value_from = q;
        while (q < s.size() && !is_space(s[q]) && s[q] != '>') ++q;
        a.value = s.substr(value_from, q - value_from);
        p = q;
      }
    }
    a.raw = s.substr(space_from, p - space_from);
    t.attributes.push_back(a);
  }
}

// Just past the end of `marker` from `from` on, or the end of the input.
std::size_t past(std::string_view s, std::size_t from, std::string_view marker) {
  const std::size_t at = s.find(marker, from);
  return at == npos ? s.size() : at + marker.size();
}

// Just past a declaration ("<!DOCTYPE …>") with its bracketed internal subset.
std::size_t past_declaration(std::string_view s, std::size_t at) {
  int depth = 0;
  // A '>' counts only outside quotes and brackets. In "<!DOCTYPE svg [<!ENTITY a 'x>'>]>" the
  // first is jumped over with its quotes, the second is met at depth 1, and the third ends the
  // declaration.
  for (std::size_t p = at + 2; p < s.size(); ++p) {
    const char c = s[p];
    if (c == '"' || c == '\'') {
      const std::size_t close = s.find(c, p + 1);
      if (close == npos) return s.size();
      p = close;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      return p + 1;
    }
  }
  return s.size();
}

// Comments, CDATA and processing instructions: where the one at `at` ends,
// or npos when `at` opens an ordinary tag or a declaration.
std::size_t past_special(std::string_view s, std::size_t at) {
  const std::string_view rest = s.substr(at);
  if (rest.starts_with("<!--")) return past(s, at + 4, "-->");
  if (rest.starts_with("<![CDATA[")) return past(s, at + 9, "]]>");
  if (rest.starts_with("<?")) return past(s, at + 2, "?>");
  return npos;
}

bool targets_href(const Tag& t) {
  for (const Attribute& a : t.attributes) {
    // The prefix is taken off the value as well as the name, so an animation of "xlink:href" is
    // caught like one of "href".
    if (iequals(local_name(a.name), "attributeName") && iequals(local_name(a.value), "href")) {
      return true;
    }
  }
  return false;
}

bool is_dropped_element(const Tag& t) {
  const std::string_view name = local_name(t.name);
  for (const std::string_view active :
       {"script", "foreignObject", "iframe", "embed", "object", "handler", "listener"}) {
    if (iequals(name, active)) return true;
  }
  // Animations of other attributes are kept; these five names are dropped only when they aim at an
  // href.
  for (const std::string_view animation :
       {"set", "animate", "animateMotion", "animateTransform", "animateColor"}) {
    if (iequals(name, animation)) return targets_href(t);
  }
  return false;
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  return v;
}

bool is_kept_attribute(const Attribute& a) {
  const std::string_view name = local_name(a.name);
  if (istarts(name, "on")) return false;
  if (!iequals(name, "href")) return true;
  const std::string_view v = trimmed(a.value);
  if (v.starts_with('#')) return true;
  // The closing semicolon is part of each prefix, so the media type must match in full and
  // "data:image/svg+xml" is refused.
  for (const std::string_view image :
       {"data:image/png;", "data:image/jpeg;", "data:image/gif;", "data:image/webp;"}) {
    if (istarts(v, image)) return true;
  }
  return false;
}

// Just past the element whose start tag ends at `from`, nested ones included.
std::size_t past_element(std::string_view s, std::size_t from) {
  // Depth counts tags of any name, without pairing them up. After the dropped start tag,
  // "<b></b></script>" takes it through 2, 1 and 0.
  int depth = 1;
  std::size_t p = from;
  while (depth > 0) {
    const std::size_t lt = s.find('<', p);
    if (lt == npos) return s.size();
    // Comments, CDATA and processing instructions are jumped whole, so that tags written inside
    // them do not change the depth.
    if (const std::size_t special = past_special(s, lt); special != npos) {
      p = special;
      continue;
    }
    if (s.substr(lt).starts_with("<!")) {
      p = past_declaration(s, lt);
      continue;
    }
    const Tag t = parse_tag(s, lt);
    if (t.end == npos) return s.size();
    if (t.closing) {
      --depth;
    } else if (!t.self_closing) {
      ++depth;
    }
    p = t.end;
  }
  return p;
}

}  // namespace

std::string remove_active_content(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t lt = s.find('<', i);
    if (lt == npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, lt - i));
    if (const std::size_t special = past_special(s, lt); special != npos) {
      // A style sheet named by the document is fetched: it goes too.
      if (!istarts(s.substr(lt + 2), "xml-stylesheet")) out.append(s.substr(lt, special - lt));
      i = special;
      continue;
    }
    // Comments and CDATA also begin with "<!" but were taken above, so what is left here is a
    // declaration, and it is skipped without a copy.
    if (s.substr(lt).starts_with("<!")) {
      i = past_declaration(s, lt);
      continue;
    }
    const Tag t = parse_tag(s, lt);
    // The text before this '<' is already in the output; the unfinished tag and all that follows
    // are left out.
    if (t.end == npos) break;
    // A closing tag is rebuilt from its name alone, so anything between the name and '>' is lost.
    if (t.closing) {
      out.append("</");
      out.append(t.name);
      out.push_back('>');
    } else if (is_dropped_element(t)) {
      // A self-closing element has no content to skip, so it falls through to the end of its own
      // tag. Otherwise i already stands behind the whole element.
      if (!t.self_closing) {
        i = past_element(s, t.end);
        continue;
      }
    } else {
      out.push_back('<');
      out.append(t.name);
      for (const Attribute& a : t.attributes) {
        if (is_kept_attribute(a)) out.append(a.raw);
      }
      out.append(t.self_closing ? "/>" : ">");
    }
    i = t.end;
  }
  return out;
}

}  // namespace vellix::theme
