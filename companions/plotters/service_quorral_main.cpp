// service-quorral stand-in: `sch export svg SCHEMATIC --out FILE` plots the whole sheet of a
// schematic to SVG with KiCad's own plotter, `kicad-cli sch export svg`, which names its
// output after the schematic inside a directory; this moves that one file to FILE.

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kVersion = "service-quorral 0.2.0 (offline stand-in over kicad-cli)";
constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: service-quorral sch export svg SCHEMATIC.kicad_sch --out FILE.svg\n"
    "       service-quorral --version\n"
    "\n"
    "Plots the whole sheet of a KiCad schematic to one SVG file with\n"
    "`kicad-cli sch export svg` (KiCad 7 or later, found on PATH).\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "service-quorral: %s\n%s", message.c_str(), kUsage);
  return kUsageError;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "service-quorral: %s\n", message.c_str());
  return 1;
}

// Splits "--name=value" into its two halves; other arguments come back unchanged.
std::pair<std::string, std::optional<std::string>> split_option(const std::string& arg) {
  const auto eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// A private scratch directory beside the other temporaries.
std::optional<std::string> scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                     "/service-quorral-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
  return tmpl;
}

// Removes the scratch directory and the files kicad-cli left in it (it writes no subdirectories).
void remove_scratch(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

std::optional<std::string> first_svg(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0) {
      found = dir + "/" + name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// kicad-cli's exit status, or -1 when it could not start or did not end by itself. Its
// progress lines go to our standard error, so standard output carries only our own line.
int run_kicad_cli(const std::string& input, const std::string& out_dir) {
  std::vector<std::string> args = {"kicad-cli", "sch", "export", "svg", input, "--output", out_dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "kicad-cli", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "service-quorral: cannot run kicad-cli: %s\n", std::strerror(spawned));
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Renames `from` onto `to` (a link standing at `to` is replaced, not followed); across file
// systems, copies it to a temporary beside `to` first.
bool move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  const std::string temporary = to + ".service-quorral-" + std::to_string(::getpid());
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(temporary.c_str(), "wbx");
  bool ok = out != nullptr;
  char buffer[65536];
  while (ok) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    if (n == 0) {
      ok = !std::ferror(in);
      break;
    }
    ok = std::fwrite(buffer, 1, n, out) == n;
  }
  std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), to.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "version")) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() < 3 || args[0] != "sch" || args[1] != "export" || args[2] != "svg") {
    return usage_error(args.empty() ? "no command given" : "unknown command");
  }
  std::string out;
  std::vector<std::string> positional;
  for (std::size_t i = 3; i < args.size(); ++i) {
    auto [name, inline_value] = split_option(args[i]);
    if (name == "-o" || name == "--out") {
      if (inline_value) {
        out = *inline_value;
      } else if (i + 1 < args.size()) {
        out = args[++i];
      } else {
        return usage_error("option " + name + " needs a value");
      }
    } else if (name == "-h" || name == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (name.size() > 1 && name[0] == '-') {
      return usage_error("unknown option " + name);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 1) return usage_error("expected exactly one schematic file");
  if (out.empty()) return usage_error("--out FILE is required");

  const std::string& input = positional[0];
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(input.c_str(), R_OK) != 0) {
    return failure("cannot read " + input);
  }
  const auto dir = scratch_dir();
  if (!dir) return failure(std::string("cannot make a scratch directory: ") + std::strerror(errno));

  const int status = run_kicad_cli(input, *dir);
  const auto svg = status == 0 ? first_svg(*dir) : std::nullopt;
  int result = 0;
  if (status != 0) {
    result = failure("kicad-cli sch export svg failed for " + input +
                     (status > 0 ? " (exit status " + std::to_string(status) + ")" : ""));
  } else if (!svg) {
    result = failure("kicad-cli wrote no SVG for " + input);
  } else if (!move_file(*svg, out)) {
    result = failure("cannot write " + out + ": " + std::strerror(errno));
  } else {
    std::printf("Plotted %s to %s\n", input.c_str(), out.c_str());
  }
  remove_scratch(*dir);
  return result;
}
