/*
 * Builds solid models of IC packages from a table of dimensions and writes them as coloured, named
 * STEP. write_sample_package looks the name up in packages(), and the build overload for that
 * family returns the parts at their final positions. The pin-1 mark, and in the quad family the
 * pads too, are cut out of the body first, so they fill pockets instead of overlapping it. All
 * parts then go into one compound, whose sub-shapes get their names and colours in an XCAF
 * document that the STEP writer translates.
 */
#include "sample_parts.hpp"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepFilletAPI_MakeChamfer.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarnmesh {

namespace {

// One solid with the colour and label it takes into the STEP file. `name` is a borrowed pointer,
// so it has to outlive the part; both build functions pass string literals.
struct Part {
  TopoDS_Shape shape;
  Quantity_Color color;
  const char* name;
};

const Quantity_Color kBody(0.23, 0.23, 0.245, Quantity_TOC_sRGB);
const Quantity_Color kMetal(0.80, 0.80, 0.82, Quantity_TOC_sRGB);
const Quantity_Color kMark(0.62, 0.62, 0.64, Quantity_TOC_sRGB);

// Two-row gull-wing package (SOIC, MSOP, SOT-23). X runs across the rows,
// Y along them, Z up from the seating plane; pin 1 sits at -X, +Y.
struct GullWing {
  const char* title;
  // `height` is measured from the seating plane, not from the underside of the body, so the
  // moulding is height - standoff thick: 1.75 - 0.1 = 1.65 for soic8.
  double body_x, body_y, height, standoff;
  double lead_span, lead_width, lead_thickness, pitch;
  int left_pins;   // pins 1..n on the -X side, from +Y downwards
  int right_pins;  // the rest on the +X side, from -Y upwards
};

// Quad no-lead package (QFN/DFN family) with an exposed pad.
struct QuadNoLead {
  const char* title;
  double body, height, pitch, pad_width, pad_length, pad_height, exposed_pad;
  int pins_per_side;
};

TopoDS_Shape chamfered_body(double x0, double y0, double z0, double dx, double dy, double dz,
                            double chamfer) {
  TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), dx, dy, dz).Shape();
  BRepFilletAPI_MakeChamfer maker(box);
  // Chamfer only the four edges around the top face, as moulded bodies have.
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(box, TopAbs_EDGE, edges);
  // OCCT's indexed maps count from 1. The map holds each edge once, while walking the box face by
  // face would meet every edge twice and add it to the chamfer twice.
  for (int i = 1; i <= edges.Extent(); ++i) {
    const TopoDS_Edge& edge = TopoDS::Edge(edges(i));
    bool on_top = true;
    for (TopExp_Explorer v(edge, TopAbs_VERTEX); v.More(); v.Next()) {
      const gp_Pnt p = BRep_Tool::Pnt(TopoDS::Vertex(v.Current()));
      // Both ends must lie at the top height. A vertical edge has one end at z0 and is turned down
      // by it.
      if (std::fabs(p.Z() - (z0 + dz)) > 1e-9) on_top = false;
    }
    if (on_top) maker.Add(chamfer, edge);
  }
  maker.Build();
  // If the chamfer cannot be built, the plain box stands in for it, so a body is still returned.
  return maker.IsDone() ? maker.Shape() : box;
}

// The pin-1 dot: a shallow disc set into a pocket of the body, flush with its
// top, so the box of the model stays the body's.
constexpr double kMarkDepth = 0.02;

TopoDS_Shape pin1_mark(double x, double y, double z_top, double radius) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, z_top - kMarkDepth), gp_Dir(0, 0, 1)),
                                  radius, kMarkDepth)
      .Shape();
}

TopoDS_Shape cut(const TopoDS_Shape& body, const TopoDS_Shape& tool) {
  BRepAlgoAPI_Cut op(body, tool);
  return op.IsDone() ? op.Shape() : body;
}

// One gull-wing lead on the +X side, centred on y = 0: a bent profile in the
// XZ plane swept across the lead width.
TopoDS_Shape gull_wing_lead(const GullWing& p) {
  const double t = p.lead_thickness;
  const double edge = p.body_x / 2;
  const double tip = p.lead_span / 2;
  // Puts the middle of the lead's thickness 42% of the way up the body. For soic8 the upper side
  // is at 0.1 + 1.65 * 0.42 + 0.1 = 0.893.
  const double shoulder_top = p.standoff + (p.height - p.standoff) * 0.42 + t / 2;
  const double reach = tip - edge;
  // The bends are fractions of the distance from body wall to lead tip. For soic8 that is 3.0 -
  // 1.95 = 1.05, so the upper side runs level to x = 2.181, slopes down to x = 2.4225 and lies
  // flat out to 3.0.
  const double knee = edge + reach * 0.22;
  const double ankle = edge + reach * 0.45;
  // Both lower corners of the slope move towards the body by this same amount, which keeps the two
  // sloping sides parallel.
  const double slant = t * 0.6;
  BRepBuilderAPI_MakePolygon profile;
  const double y = -p.lead_width / 2;
  // The outline goes out along the upper side and back along the lower one. It is drawn at y =
  // -lead_width / 2 so that sweeping it by lead_width ends up centred.
  profile.Add(gp_Pnt(edge, y, shoulder_top));
  profile.Add(gp_Pnt(knee, y, shoulder_top));
  profile.Add(gp_Pnt(ankle, y, t));
  profile.Add(gp_Pnt(tip, y, t));
  profile.Add(gp_Pnt(tip, y, 0));
  profile.Add(gp_Pnt(ankle - slant, y, 0));
  profile.Add(gp_Pnt(knee - slant, y, shoulder_top - t));
  profile.Add(gp_Pnt(edge, y, shoulder_top - t));
  profile.Close();
  TopoDS_Face face = BRepBuilderAPI_MakeFace(profile.Wire(), true).Face();
  return BRepPrimAPI_MakePrism(face, gp_Vec(0, p.lead_width, 0)).Shape();
}

TopoDS_Shape placed(const TopoDS_Shape& shape, double angle, double dx, double dy) {
  gp_Trsf rotate;
  rotate.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), angle);
  gp_Trsf move;
  move.SetTranslation(gp_Vec(dx, dy, 0));
  // The right-hand factor applies first: turn about the Z axis, then shift. The other way round,
  // the half turn for the left row would also flip its offsets and send pin 1 to -Y. The last
  // argument copies the geometry, so each placement is a shape of its own.
  return BRepBuilderAPI_Transform(shape, move * rotate, true).Shape();
}

std::vector<Part> build(const GullWing& p) {
  std::vector<Part> parts;
  constexpr double pi = 3.14159265358979323846;
  // A tenth of the moulding's thickness, at most 0.12: soic8 would get 0.165 and is capped, msop8
  // gets 0.105.
  const double chamfer = std::min(0.12, (p.height - p.standoff) * 0.1);
  // The dot's centre sits 2.2 radii inside the chamfer on both axes, which leaves 1.2 radii of
  // flat top between the chamfer and the disc.
  const double r = std::min(p.body_x, p.body_y) * 0.08;
  const TopoDS_Shape mark = pin1_mark(-p.body_x / 2 + chamfer + r * 2.2,
                                      p.body_y / 2 - chamfer - r * 2.2, p.height, r);
  parts.push_back({cut(chamfered_body(-p.body_x / 2, -p.body_y / 2, p.standoff, p.body_x,
                                      p.body_y, p.height - p.standoff, chamfer),
                       mark),
                   kBody, "body"});
  const TopoDS_Shape lead = gull_wing_lead(p);
  // Centres the row on y = 0 with index 0 at the +Y end: four pins at pitch 1.27 land at 1.905,
  // 0.635, -0.635 and -1.905. The right row is numbered upwards, hence the minus sign where
  // right_y uses it.
  auto row_y = [&](int index, int count) { return ((count - 1) / 2.0 - index) * p.pitch; };
  // SOT-23 style rows with fewer pins keep the outer positions.
  auto right_y = [&](int index) {
    if (p.right_pins == p.left_pins) return -row_y(index, p.right_pins);
    const int span = p.left_pins;
    // Stretches the shorter row over the length of the left one. For sot23-5 the step is 2 * 0.95
    // / 1 = 1.9, giving -0.95 and 0.95, level with the outer left pins. The max keeps a single
    // right pin from dividing by zero.
    const double step = (span - 1) * p.pitch / std::max(1, p.right_pins - 1);
    return -((span - 1) * p.pitch / 2) + index * step;
  };
  for (int i = 0; i < p.left_pins; ++i) {
    parts.push_back({placed(lead, pi, 0, row_y(i, p.left_pins)), kMetal, "lead"});
  }
  for (int i = 0; i < p.right_pins; ++i) {
    parts.push_back({placed(lead, 0, 0, right_y(i)), kMetal, "lead"});
  }
  parts.push_back({mark, kMark, "pin1"});
  return parts;
}

std::vector<Part> build(const QuadNoLead& p) {
  std::vector<Part> parts;
  const double half = p.body / 2;
  BRep_Builder builder;
  TopoDS_Compound pads;
  builder.MakeCompound(pads);
  // The compound is only the cutting tool. This list keeps the same shapes apart, so that each can
  // become a part with its own name and colour.
  std::vector<TopoDS_Shape> pad_shapes;
  for (int side = 0; side < 4; ++side) {
    for (int i = 0; i < p.pins_per_side; ++i) {
      const double along = ((p.pins_per_side - 1) / 2.0 - i) * p.pitch;
      // A pad flush with the bottom and the side wall, along the +X edge
      // before rotation; sides go counter-clockwise from pin 1 at -X.
      TopoDS_Shape pad = BRepPrimAPI_MakeBox(gp_Pnt(half - p.pad_length, along - p.pad_width / 2, 0),
                                             p.pad_length, p.pad_width, p.pad_height)
                             .Shape();
      constexpr double pi = 3.14159265358979323846;
      // Turns the +X pads onto the -X, -Y, +X and +Y sides in that order.
      const double angle = pi + side * pi / 2;
      pad_shapes.push_back(placed(pad, angle, 0, 0));
      builder.Add(pads, pad_shapes.back());
    }
  }
  const double ep = p.exposed_pad;
  TopoDS_Shape exposed = BRepPrimAPI_MakeBox(gp_Pnt(-ep / 2, -ep / 2, 0), ep, ep, 0.02).Shape();
  builder.Add(pads, exposed);
  const double r = p.body * 0.06;
  const TopoDS_Shape mark = pin1_mark(-half + r * 2.5, half - r * 2.5, p.height, r);
  builder.Add(pads, mark);
  // The terminals sit in pockets of the moulding, so body and pads do not overlap.
  parts.push_back({cut(chamfered_body(-half, -half, 0, p.body, p.body, p.height, 0.04), pads),
                   kBody, "body"});
  for (const TopoDS_Shape& pad : pad_shapes) parts.push_back({pad, kMetal, "pad"});
  parts.push_back({exposed, kMetal, "exposed pad"});
  parts.push_back({mark, kMark, "pin1"});
  return parts;
}

// Exactly one of the two optionals is set in each entry. write_sample_package reads `quad` without
// a test whenever `gull` is empty, so an entry with neither would break it.
struct Package {
  const char* name;
  std::optional<GullWing> gull;
  std::optional<QuadNoLead> quad;
};

const std::vector<Package>& packages() {
  // An entry added here is at once listed by sample_package_names and accepted by
  // write_sample_package. The numbers follow the field order of the two structs.
  static const std::vector<Package> list = {
      {"soic8", GullWing{"SOIC-8", 3.9, 4.9, 1.75, 0.1, 6.0, 0.41, 0.2, 1.27, 4, 4}, {}},
      {"soic8w", GullWing{"SOIC-8W", 5.3, 5.3, 2.0, 0.1, 7.9, 0.41, 0.2, 1.27, 4, 4}, {}},
      {"msop8", GullWing{"MSOP-8", 3.0, 3.0, 1.1, 0.05, 4.9, 0.3, 0.15, 0.65, 4, 4}, {}},
      {"sot23-5", GullWing{"SOT-23-5", 1.6, 2.9, 1.1, 0.05, 2.8, 0.4, 0.15, 0.95, 3, 2}, {}},
      {"vqfn16", {}, QuadNoLead{"VQFN-16", 3.0, 0.9, 0.5, 0.25, 0.4, 0.2, 1.7, 4}},
  };
  return list;
}

}  // namespace

const std::vector<std::string>& sample_package_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Package& p : packages()) n.emplace_back(p.name);
    return n;
  }();
  return names;
}

bool write_sample_package(const std::string& package, const std::string& path, std::string& error) {
  const Package* found = nullptr;
  for (const Package& p : packages()) {
    if (package == p.name) found = &p;
  }
  if (found == nullptr) {
    error = "unknown package " + package;
    return false;
  }
  Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
  Handle(TDocStd_Document) doc;
  app->NewDocument("MDTV-XCAF", doc);
  bool ok = false;
  try {
    // Lets a signal raised inside OCCT arrive as a Standard_Failure at the catch below, where it
    // becomes an error message.
    OCC_CATCH_SIGNALS
    std::vector<Part> parts = found->gull ? build(*found->gull) : build(*found->quad);
    const char* title = found->gull ? found->gull->title : found->quad->title;
    BRep_Builder builder;
    TopoDS_Compound all;
    builder.MakeCompound(all);
    for (const Part& part : parts) builder.Add(all, part.shape);
    Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(doc->Main());
    // With false the compound stays one plain shape. As an assembly its members would become
    // components, while the loop below names and colours sub-shapes of `root`.
    const TDF_Label root = shapes->AddShape(all, false);
    TDataStd_Name::Set(root, title);
    for (const Part& part : parts) {
      const TDF_Label sub = shapes->AddSubShape(root, part.shape);
      // Without a label the part loses only its name and colour; its geometry is already in the
      // compound.
      if (sub.IsNull()) continue;
      TDataStd_Name::Set(sub, part.name);
      colors->SetColor(sub, part.color, XCAFDoc_ColorSurf);
    }
    STEPCAFControl_Writer writer;
    // Without 2D edge curves the file is about half the size and reads back
    // the same. Set after the writer exists: creating the first writer
    // initialises the settings.
    Interface_Static::SetIVal("write.surfacecurve.mode", 0);
    writer.SetColorMode(true);
    writer.SetNameMode(true);
    if (!writer.Transfer(doc, STEPControl_AsIs)) {
      error = "could not translate the model to STEP";
    } else if (writer.Write(path.c_str()) != IFSelect_RetDone) {
      error = "could not write " + path;
    } else {
      ok = true;
    }
  } catch (const Standard_Failure& f) {
    error = std::string("building the model failed: ") + f.GetMessageString();
  }
  // Reached after a caught failure too. The application object is shared by the whole process and
  // would otherwise keep the document open.
  app->Close(doc);
  return ok;
}

}  // namespace tarnmesh
