/*
 * Holds the table of subcommands and turns process arguments into a handler to run or a status to
 * end with. parse_command_line registers each row of the table with a CLI11 parser, binding
 * options to string slots keyed by subcommand and argument id, and parsing fills those slots.
 * Help, version and usage errors are printed on the way and come back without a Cli; otherwise the
 * chosen row's handler and its slots are returned, and the caller runs it. Slots are plain strings
 * throughout, and an empty one means not given.
 */
#include "cli/command_tree.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>

#include "chip/kind.hpp"
#include "cli/reference.hpp"
#include "cli/suggest.hpp"
#include "tools/utf8.hpp"

namespace vellix::cli {

// Each subcommand's handler, defined in its own cmd_*.cpp.
void run_once(const Cli& cli);
void run_scan(const Cli& cli);
void run_catalogue(const Cli& cli);
void run_check(const Cli& cli);
void run_status(const Cli& cli);
void run_rerender(const Cli& cli);
void run_health(const Cli& cli);
void run_config(const Cli& cli);
void run_touch_pending(const Cli& cli);
void run_install(const Cli& cli);
void run_completions(const Cli& cli);
void run_diff(const Cli& cli);

namespace {

// The id "mpn" is the key a handler reads the value by, while "MPN" is the name the parser
// registers the positional under.
ArgSpec mpn_arg() {
  return ArgSpec{"mpn", ArgForm::positional, "", "MPN", true, std::nullopt, {}, {},
                 "The chip's MPN: the name of its directory in the library (case-sensitive)",
                 ValueCompletion::chip_names};
}

// Optional for the parser: `--all` stands in for it, and the reading of the
// command line below asks for one of the two.
ArgSpec status_mpn_arg() {
  // If this copy stayed required, the parser would refuse `status --all` before the check for one
  // of the two is reached.
  ArgSpec a = mpn_arg();
  a.required = false;
  return a;
}

// The empty value name and missing default fit an argument that stands alone: its slot stays empty
// until the flag is given.
ArgSpec flag_arg(std::string_view id, std::string_view flag, std::string_view help) {
  return ArgSpec{id, ArgForm::long_flag, flag, "", false, std::nullopt, {}, {}, help};
}

ArgSpec json_arg() {
  return flag_arg("json", "--json",
                  "Print JSON only on standard output; other lines go to standard error");
}

// Spreading a scan over threads, processes and machines.
std::vector<ArgSpec> scan_parallel_args() {
  // `--jobs` has the default "1", so leaving it out still gives its reader a number. `--shard` has
  // none, and its empty slot stands for no sharding.
  return {
      ArgSpec{"jobs", ArgForm::long_option, "--jobs", "N", false, "1", {}, {"1", "2", "4", "8"},
              "Render up to N chips at once (1 to 64); each chip's lines are printed together",
              ValueCompletion::none, false, "-j"},
      ArgSpec{"shard", ArgForm::long_option, "--shard", "K/N", false, std::nullopt, {}, {},
              "Render (with --dry-run: list) only the chips of shard K of N (0 <= K < N): "
              "those whose MPN's 64-bit FNV-1a hash modulo N is K"},
      flag_arg("strict", "--strict",
              "Exit with status 3 when any chip had a kind that failed to render"),
      flag_arg("verbose", "--verbose",
              "With --jobs above 1 or on a terminal, show the outside programs' output even "
              "when they succeed"),
  };
}

// scan's arguments: the check, then the parallel options.
std::vector<ArgSpec> scan_args() {
  // The order here is the order in which the options are registered and offered for completion.
  std::vector<ArgSpec> args = {
      flag_arg("changed", "--changed",
               "Also render every kind that is not fresh, marked or not; skip fresh kinds"),
      flag_arg("dry_run", "--dry-run",
               "List what would be rendered and why; render nothing, take no lock, write nothing "
               "(not with --check or --catalogue)"),
      json_arg(),
      flag_arg("check", "--check",
              "Also check each rendered chip: do its symbol, footprint and 3D model agree?"),
      flag_arg("catalogue", "--catalogue",
              "Refresh the catalogue page (index.html at the library root) afterwards")};
  // The returned vector lives until the loop ends, so its elements can be moved from.
  for (auto& arg : scan_parallel_args()) args.push_back(std::move(arg));
  return args;
}

// How long `once` and `rerender` wait for a chip another process renders.
ArgSpec wait_arg() {
  // The three values are suggestions for completion and help; the parser does not hold the option
  // to them, so other numbers pass through to the handler.
  return ArgSpec{"wait", ArgForm::long_option, "--wait", "SECONDS", false, "60", {}, {"0", "60", "600"},
                 "How long to wait while another process holds the chip (whole seconds, 0 to "
                 "86400); then give up with status 1"};
}

// "all", then every kind's name in render order.
std::vector<std::string_view> kind_values() {
  // `rerender` lists these as suggested values, so the parser itself accepts any word for
  // `--kind`. The views end up in the static command table, so the kind names must last as long as
  // the program.
  std::vector<std::string_view> values = {"all"};
  for (chip::Kind k : chip::all_kinds) values.emplace_back(chip::info(k).name);
  return values;
}

}  // namespace

const std::vector<SubcommandSpec>& command_table() {
  // Built once, on the first call, and then shared by reference, so rows and the views in them
  // stay valid for the rest of the run. The `help` row spells out the subcommand names by hand: a
  // new row must be added there too, or completion will not offer it as a help topic.
  static const std::vector<SubcommandSpec> table = {
      {"once", "Render all three thumbnails for one chip (writes alongside the source files)",
       {mpn_arg(), json_arg(), wait_arg()},
       &run_once},
      {"scan", "Render every chip in the library that has a `.thumb-pending` marker",
       scan_args(), &run_scan},
      {"catalogue",
       "Write the library's catalogue page: one static HTML page with every chip's thumbnails",
       {ArgSpec{"out", ArgForm::long_option, "--out", "FILE", false, std::nullopt, {}, {},
                "Where to write the page. Default = index.html at the library root"},
        json_arg()},
       &run_catalogue},
      {"check",
       "Check that symbol pins match footprint pads and the 3D model sits on the footprint; "
       "writes <MPN>-fit.svg",
       {ArgSpec{"mpn", ArgForm::positional, "", "MPN", false, std::nullopt, {}, {},
                "Chips to check. Default = every chip in the library", ValueCompletion::chip_names,
                true},
        flag_arg("json", "--json",
                "Print one JSON document instead of lines")},
       &run_check},
      {"status", "Show which thumbnails exist + which sources are present for one chip",
       {status_mpn_arg(),
        flag_arg("all", "--all", "One line per chip of the library: freshness of each kind"),
        json_arg()},
       &run_status},
      {"rerender", "Re-render only one kind for one chip (sym, fp, 3d, or all)",
       {mpn_arg(),
        ArgSpec{"kind", ArgForm::long_option, "--kind", "KIND", false, "all", {},
                kind_values(), "Which thumbnail to re-render. Default = all three"},
        json_arg(), wait_arg()},
       &run_rerender},
      {"health", "Probe local kicad-cli + tarnmesh + service-tarnmesh reachability",
       {json_arg()},
       &run_health},
      {"config", "Print resolved library root + tarnmesh binary location", {json_arg()},
       &run_config},
      {"touch-pending",
       "Manually mark a chip's thumbnails as out-of-date (touches `.thumb-pending`)",
       {mpn_arg()},
       &run_touch_pending},
      {"install", "Install SKILL.md + bash completions (fetches fresh SKILL.md from the wiki)",
       {ArgSpec{"completions-only", ArgForm::long_flag, "--completions-only", "", false,
                std::nullopt, {}, {},
                "Only install the bash completions; the wiki is not contacted"}},
       &run_install},
      {"completions", "Print shell completions to stdout: `vellix completions bash`",
       {ArgSpec{"shell", ArgForm::positional, "", "SHELL", true, std::nullopt,
                {shell_names[0], shell_names[1], shell_names[2]}, {},
                "The shell to print completions for: bash, zsh or fish"}},
       &run_completions},
      {"diff",
       "Show how the library's chips changed since a git revision: before/after pictures on "
       "one HTML page (symbol, footprint with an overlay, 3D, check), a PNG contact sheet",
       {ArgSpec{"rev", ArgForm::positional, "", "REV", false, "HEAD", {}, {},
                "The git revision to compare the work tree with (a commit, branch or tag; not "
                "an option). Default = HEAD"},
        ArgSpec{"out", ArgForm::long_option, "--out", "FILE", false, std::nullopt, {}, {},
                "Where to write the page. Default = vellix-diff.html in the current directory; "
                "the contact sheet (FILE's name with .png) and a folder of the pictures "
                "(FILE's name with -pictures) go beside it"},
        flag_arg("json", "--json",
                 "Print one JSON document instead of lines: each chip, its changed sources, "
                 "where its pictures are"),
        ArgSpec{"jobs", ArgForm::long_option, "--jobs", "N", false, "1", {}, {"1", "2", "4", "8"},
                "Render up to N chips at once (1 to 64)", ValueCompletion::none, false, "-j"}},
       &run_diff},
      {"help", "Print this message or the help of the given subcommand(s)",
       {ArgSpec{"command", ArgForm::positional, "", "COMMAND", false, std::nullopt, {},
                {"once", "scan", "catalogue", "check", "status", "rerender", "health", "config",
                 "touch-pending", "install", "completions", "diff", "help"},
                "The subcommand whose help to print"}}},
  };
  return table;
}

// For scan's `--jobs` the help names "1" but not "2", so the text becomes "... printed together.
// One of: 1, 2, 4, 8". The shell argument's help already names bash, zsh and fish and is returned
// unchanged.
std::string described_help(const ArgSpec& arg) {
  std::string text(arg.help);
  // Enforced values win over suggestions; the suggestions are shown only when nothing is enforced.
  const auto& values = arg.possible_values.empty() ? arg.suggested_values : arg.possible_values;
  bool named_all = true;
  // This is a plain substring search: a value also counts as named when it occurs inside a longer
  // word or number.
  for (const auto v : values) named_all = named_all && text.find(v) != std::string::npos;
  if (values.empty() || named_all) return text;
  // Many help texts end without a full stop, so one is added to keep the list a sentence of its
  // own.
  if (!text.empty() && text.back() != '.') text += '.';
  if (!text.empty()) text += ' ';
  text += "One of: ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::string(values[i]);
  }
  return text;
}

namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// The first word that is not an option: where a subcommand is expected.
std::string_view first_word(int argc, const char* const* argv) {
  // The top level has no option that takes a value, so the first word without a dash cannot belong
  // to an option before it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // After `--` the next word counts even if it starts with a dash; a trailing `--` leaves
    // nothing to return.
    if (arg == "--") return i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
    if (!arg.empty() && arg.front() != '-') return arg;
  }
  return {};
}

// The parser's own message, with a "did you mean" line before its closing
// pointer to --help when `word` looks like a mistyped subcommand.
void print_usage_error(CLI::App& app, const CLI::ParseError& e, std::string_view word) {
  // The parser writes to string streams here, so that the hint can be put into the message before
  // anything reaches the terminal.
  std::ostringstream out, err;
  app.exit(e, out, err);
  std::string text = err.str();
  const std::string hint = did_you_mean(similar_subcommands(word, command_table()));
  if (!hint.empty()) {
    const std::string pointer = "Run with --help for more information.";
    // If the pointer sentence is not in the message, the hint goes at the end instead of being
    // lost.
    const auto at = text.find(pointer);
    text.insert(at == std::string::npos ? text.size() : at, hint + "\n");
  }
  std::cout << out.str();
  std::cerr << text;
}

}  // namespace

// Every usage error ends with status 2, whatever exit code the parser's own exception carries.
// Help and version end with 0, and so does a Cli that is ready to run.
ParseOutcome parse_command_line(int argc, const char* const* argv) {
  CLI::App app{std::string(program_about) + "\n\n" + std::string(program_long_about),
               std::string(program_name)};
  app.set_version_flag("-V,--version", std::string(program_name) + " " + std::string(program_version));
  // Zero subcommands is let through so that the missing one is reported after parsing, with status
  // 2. The maximum of one leaves a later word, such as `scan` in `help scan`, to the arguments of
  // the subcommand already chosen.
  app.require_subcommand(0, 1);
  app.fallthrough(false);

  // The parser keeps references to these strings and vectors until parsing is done. A std::map
  // never moves its elements when others are inserted, so slots bound early stay valid while later
  // rows are added; a container that relocates would leave them dangling.
  std::map<std::string, Values, std::less<>> values;
  std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>>
      lists;
  std::vector<std::string> help_topics;
  for (const auto& entry : command_table()) {
    CLI::App* sub = app.add_subcommand(std::string(entry.name), std::string(entry.about));
    Values& slots = values[std::string(entry.name)];
    for (const auto& arg : entry.args) {
      // Creating the slot here gives every argument id an entry, even one that is never given.
      std::string& slot = slots[std::string(arg.id)];
      if (arg.default_value) slot = std::string(*arg.default_value);
      // `help` collects its topics in a local list, because it is answered in this function and no
      // handler reads its slots.
      if (entry.name == "help") {
        sub->add_option(std::string(arg.value_name), help_topics, described_help(arg));
        continue;
      }
      CLI::Option* opt = nullptr;
      if (arg.form == ArgForm::long_flag) {
        // Any non-empty text would do: flags are tested with empty(). The callback captures the
        // map's own string by reference, not a copy.
        sub->add_flag_callback(std::string(arg.flag), [&slot] { slot = "set"; },
                               std::string(arg.help));
        continue;
      }
      // A positional that takes many words is stored in `lists`; its slot in `values` stays empty.
      if (arg.form == ArgForm::positional && arg.many) {
        opt = sub->add_option(std::string(arg.value_name),
                              lists[std::string(entry.name)][std::string(arg.id)],
                              described_help(arg));
      } else if (arg.form == ArgForm::positional) {
        opt = sub->add_option(std::string(arg.value_name), slot, described_help(arg));
      } else {
        // The parser takes both spellings in one comma-separated string, such as "-j,--jobs".
        std::string names(arg.flag);
        if (!arg.short_flag.empty()) names = std::string(arg.short_flag) + "," + names;
        opt = sub->add_option(names, slot, described_help(arg));
        opt->type_name(std::string(arg.value_name));
      }
      if (arg.required) opt->required();
      // This sets only the default shown in help; the value a handler gets was put in the slot
      // above.
      if (arg.default_value) opt->default_str(std::string(*arg.default_value));
      // Without a default, an empty value would read as the option not given
      // (`--shard ""` would render the whole library): a usage error instead.
      if (!arg.default_value && arg.form == ArgForm::long_option) {
        // A validator reports failure by returning a message, and an empty string means the value
        // is accepted.
        opt->check(CLI::Validator(
            [](std::string& v) { return v.empty() ? std::string("wants a value, got none") : std::string(); },
            "", "non-empty"));
      }
      // Suggested values are deliberately not checked here; they reach only help and completion.
      if (!arg.possible_values.empty()) {
        std::vector<std::string> allowed(arg.possible_values.begin(), arg.possible_values.end());
        opt->check(CLI::IsMember(allowed));
      }
    }
  }

  // Set after the subcommands were added: they would inherit it.
  app.footer(help_footer());

  // No arguments at all is a usage error that still shows the whole help.
  if (argc <= 1) {
    // The help goes to standard error, since this is an error and standard output may be read by a
    // script.
    std::cerr << app.help();
    return {std::nullopt, 2};
  }
  // The parser would take any bytes; command-line text must be UTF-8.
  for (int i = 1; i < argc; ++i) {
    // Checked before parsing, so no slot or error message can receive malformed bytes. The loop
    // starts at 1, which leaves the program's own name unchecked.
    if (!tools::is_valid_utf8(argv[i])) {
      std::cerr << "error: invalid UTF-8 was detected in argument " << i << ": '"
                << tools::utf8_lossy(argv[i]) << "'\n\n"
                << "Run with --help for more information.\n";
      return {std::nullopt, 2};
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser also throws for help and version requests; exit code 0 tells them from real
    // errors.
    if (e.get_exit_code() == 0) {
      app.exit(e);  // help and version, on standard output
      return {std::nullopt, 0};
    }
    // An unknown word where the subcommand goes is what "not expected"
    // means at the top level; further down it is an extra argument.
    const bool at_top = app.get_subcommands().empty() && dynamic_cast<const CLI::ExtrasError*>(&e);
    // For `vellix scna` no subcommand was selected and the word is left over, so "scna" is
    // compared with the table and `scan` can be suggested. An extra word after a valid subcommand
    // passes an empty word instead.
    print_usage_error(app, e, at_top ? first_word(argc, argv) : std::string_view());
    return {std::nullopt, 2};
  }

  const auto chosen = app.get_subcommands();
  // Reached when the arguments parsed but named no subcommand, for example a lone `--`.
  if (chosen.empty()) {
    app.exit(CLI::RequiredError("A subcommand"));
    return {std::nullopt, 2};
  }
  const std::string name = chosen.front()->get_name();
  if (name == "help") {
    if (help_topics.empty()) {
      // app.help() would describe the selected `help` subcommand itself.
      std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return {std::nullopt, 0};
    }
    // Only the first topic is answered. It is looked up among the registered subcommands, and the
    // lookup throws for an unknown name.
    CLI::App* target = nullptr;
    try {
      target = app.get_subcommand(help_topics.front());
    } catch (const CLI::OptionNotFound&) {
      const std::string hint =
          did_you_mean(similar_subcommands(help_topics.front(), command_table()));
      std::cerr << "error: unrecognized subcommand '" << help_topics.front() << "'\n\n"
                << (hint.empty() ? "" : hint + "\n")
                << "Run with --help for more information.\n";
      return {std::nullopt, 2};
    }
    // Passing the program name makes the usage line read `vellix scan` instead of just `scan`.
    std::cout << target->help(std::string(program_name));
    return {std::nullopt, 0};
  }
  if (name == "status") {
    // Exactly one of an MPN and --all; without either it is the same usage
    // error as before --all existed.
    const bool all = !values[name]["all"].empty();
    // Counting occurrences, not testing the slot, means an MPN given as an empty string still
    // counts as given. The lookup uses the registered name "MPN", not the id.
    const bool mpn = chosen.front()->count("MPN") > 0;
    // Equal means both or neither: both given is a conflict, and neither is a missing MPN.
    if (all == mpn) {
      if (mpn) {
        print_usage_error(app, CLI::ExcludesError("MPN", "--all"), {});
      } else {
        print_usage_error(app, CLI::RequiredError("MPN"), {});
      }
      return {std::nullopt, 2};
    }
  }
  // The name comes from a subcommand registered from this same table, so the search always finds a
  // row. `help`, the one row without a handler, has returned above.
  const auto row = std::find_if(command_table().begin(), command_table().end(),
                               [&](const SubcommandSpec& s) { return s.name == name; });
  // The slots can be moved out because parsing is over and nothing here reads them again. A
  // subcommand without a many-word positional gets an empty map of lists.
  return {Cli{row->name, row->run, std::move(values[name]), std::move(lists[name])}, 0};
}

}  // namespace vellix::cli
