// tarnmesh: the local STEP converter of the tool family, offline stand-in.
//   tarnmesh --version
//   tarnmesh features MODEL.step --out FEATURES.json
//   tarnmesh sample OUT.step --package soic8

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "occt_model.hpp"
#include "sample_parts.hpp"

namespace {

constexpr const char* kVersion = "1.4.0";

std::string version_line() {
  return std::string("tarnmesh ") + kVersion + " (offline stand-in, OCCT " +
         tarnmesh::occt_version() + ")";
}

int run_features(const std::string& step, const std::string& out_path) {
  tarnmesh::Features f;
  std::string error;
  if (!tarnmesh::read_features(step, f, error)) {
    std::cerr << "tarnmesh: " << step << ": " << error << "\n";
    return 1;
  }
  nlohmann::ordered_json doc;
  doc["bbox_mm"] = {{"x", {f.bbox_mm[0][0], f.bbox_mm[0][1]}},
                    {"y", {f.bbox_mm[1][0], f.bbox_mm[1][1]}},
                    {"z", {f.bbox_mm[2][0], f.bbox_mm[2][1]}}};
  auto size = [&](int axis) {
    return std::round((f.bbox_mm[axis][1] - f.bbox_mm[axis][0]) * 1e6) / 1e6;
  };
  doc["size_mm"] = {{"x", size(0)}, {"y", size(1)}, {"z", size(2)}};
  doc["roots"] = f.roots;
  doc["solids"] = f.solids;
  doc["shells"] = f.shells;
  doc["faces"] = f.faces;
  doc["edges"] = f.edges;
  doc["volume_mm3"] = f.volume_mm3;
  doc["area_mm2"] = f.area_mm2;
  doc["colors"] = f.colors;
  doc["units"] = "mm";
  doc["generator"] = std::string("tarnmesh ") + kVersion;
  const std::string text = doc.dump(2) + "\n";
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
    std::cerr << "tarnmesh: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}

int run_sample(const std::string& out_path, const std::string& package) {
  std::string error;
  if (!tarnmesh::write_sample_package(package, out_path, error)) {
    std::cerr << "tarnmesh: " << error << "\n";
    std::remove(out_path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tarnmesh — STEP model converter (offline stand-in built with OCCT)", "tarnmesh"};
  app.require_subcommand(0, 1);
  bool show_version = false;
  app.add_flag("-V,--version", show_version, "Print the version and exit");

  std::string step, out_path;
  CLI::App* features = app.add_subcommand(
      "features", "Measure a STEP model and write its features file (JSON, millimetres)");
  features->add_option("STEP", step, "STEP model to read")->required();
  features->add_option("--out", out_path, "Features file to write")->required();

  std::string sample_out, package;
  std::string packages;
  for (const std::string& name : tarnmesh::sample_package_names()) {
    packages += (packages.empty() ? "" : ", ") + name;
  }
  CLI::App* sample =
      app.add_subcommand("sample", "Generate a simple package model as STEP (" + packages + ")");
  sample->add_option("OUT", sample_out, "STEP file to write")->required();
  sample->add_option("--package", package, "Package: " + packages)
      ->required()
      ->check(CLI::IsMember(tarnmesh::sample_package_names()));

  if (argc == 1) {
    std::cerr << app.help();
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  if (show_version) {
    std::cout << version_line() << "\n";
    return 0;
  }
  if (app.get_subcommands().empty()) {
    std::cerr << "tarnmesh: a command is required (features, sample)\n" << app.help();
    return 2;
  }
  tarnmesh::init_occt();
  if (features->parsed()) return run_features(step, out_path);
  return run_sample(sample_out, package);
}
