/*
 * Builds the JSON report of one render from the driver's outcome and, when there is one, the
 * chip's manifest. once_report gathers fixed hints, the result of each kind and the failures into
 * one object, and once_next_steps picks the follow-up commands from the same outcome. Both only
 * read their arguments and return values; printing is left to the caller.
 */
#include "cli/once_report.hpp"

#include <nlohmann/json.hpp>

#include "cli/machine_reports.hpp"
#include "manifest/json_writer.hpp"

namespace vellix::cli {

std::vector<std::string> once_next_steps(const library::RenderOutcome& outcome, bool reopened) {
  // For an MPN of X1 the prefix below is "library/X1/X1", and a suffix such as "-thumbs.json"
  // completes the file name.
  const std::string& m = outcome.mpn;
  // "library/" is what a reader of the report types, whatever the actual root.
  const std::string dir = "library/" + m + "/" + m;
  // Failures are looked at first, so the retry advice is given whether or not the chip could be
  // reopened.
  if (!outcome.all_rendered()) {
    return {"Inspect failures: cat library/" + m + "/.thumb-errors.json",
            "Retry just the failed kinds: vellix rerender " + m + " --kind sym|fp|3d"};
  }
  // Everything rendered but no manifest is known: the empty list becomes [] in the report, not
  // null.
  if (!reopened) return {};
  return {"Manifest written: cat " + dir + "-thumbs.json",
          "Open the 3D in interactive mode: orvane-step view " + dir + ".step",
          "Open all thumbnails as VS Code tabs: orvane-vscode open " + dir +
              "-symbol.svg && orvane-vscode open " + dir +
              "-footprint.svg && orvane-vscode open " + dir + "-3d-iso.png"};
}

std::string once_report(const library::RenderOutcome& outcome,
                        const std::optional<manifest::Manifest>& manifest) {
  // `json` objects keep their members in byte order of the names, which is
  // the report's order at every depth.
  nlohmann::json hints = nlohmann::json::object();
  hints["atmosphere"] =
      "Themed SVGs bake in the dark canvas + 2.54 mm PCB grid + faint teal radial glow. If "
      "your container already provides those (e.g. Quenvi), don't double them.";
  // The presence of a manifest is what counts as "reopened".
  hints["next_steps"] = once_next_steps(outcome, manifest.has_value());
  hints["palette"] =
      "All thumbnails use the canonical Orvane palette in manifest.palette — match your "
      "surrounding UI to canvas_bg #0d1117 and accent_teal #00b8b0 to avoid clashing.";
  hints["purpose"] =
      "These thumbnails are sized for card / index / tooltip surfaces. For full-fidelity "
      "inspection, see manifest.thumbnails.<kind>.full_fidelity.tool / .command.";
  hints["sizes"] =
      "3D PNGs come in sm (160×120), md (320×240, no suffix — back-compat), lg (800×600). "
      "SVGs scale infinitely; one file each.";

  // Made an array from the start, so a render without failures reports [] where a default json
  // value would be null.
  nlohmann::json errors = nlohmann::json::array();
  // Each failure is a two-element array, kind then message. The same failures appear again under
  // "failures" as objects.
  for (const auto& f : outcome.failures) errors.push_back(nlohmann::json::array({f.kind, f.message}));

  // The order of these assignments does not matter: "3d" comes out first and "_hints" second,
  // because '3' sorts before '_' and '_' before the lower-case letters.
  nlohmann::json report = nlohmann::json::object();
  report["3d"] = outcome.rendered(chip::Kind::three_d);
  report["_hints"] = std::move(hints);
  report["errors"] = std::move(errors);
  report["failures"] = failure_objects(outcome.failures);
  report["fp"] = outcome.rendered(chip::Kind::fp);
  report["manifest"] = manifest ? manifest::to_json(*manifest) : nlohmann::json(nullptr);
  report["mpn"] = outcome.mpn;
  // The same test chooses the next steps, so a false "ok" always comes with the retry commands.
  report["ok"] = outcome.all_rendered();
  report["schema"] = json_schema;
  report["sym"] = outcome.rendered(chip::Kind::sym);
  return manifest::compact_json(report);
}

}  // namespace vellix::cli
