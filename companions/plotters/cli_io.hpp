#pragma once
// File helpers shared by the two stand-in programs' entry points.

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace plotters {

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

inline bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// Splits "--name=value" into its two halves; other arguments come back unchanged.
inline std::pair<std::string, std::optional<std::string>> split_option(const std::string& arg) {
  const auto eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// Text still takes its place without the font, but draws nothing: say so once.
inline void warn_if_font_missing(const char* program, bool loaded, const std::string& path) {
  if (!loaded) {
    std::fprintf(stderr, "%s: warning: stroke font %s is missing or unreadable (package hershey-fonts-data); "
                 "text is plotted without glyphs\n", program, path.c_str());
  }
}

}  // namespace plotters
