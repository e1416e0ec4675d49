// Build-time generator of the installed documents: the three completion
// scripts and the manual page, all from the command table the program parses
// with, so what is installed cannot drift from what the binary accepts.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/completions.hpp"
#include "cli/man_page.hpp"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "vellix-docs: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vellix-docs OUTPUT_DIR\n";
    return 2;
  }
  using namespace vellix::cli;
  const std::string dir = argv[1];
  std::ostringstream man;
  write_man_page(command_table(), man);
  const bool ok = write_file(dir + "/vellix.bash", completion_script(CompletionShell::bash)) &&
                  write_file(dir + "/_vellix", completion_script(CompletionShell::zsh)) &&
                  write_file(dir + "/vellix.fish", completion_script(CompletionShell::fish)) &&
                  write_file(dir + "/vellix.1", man.str());
  return ok ? 0 : 1;
}
