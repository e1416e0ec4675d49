/*
 * Reads STEP data through OCCT into a document, gathers its top-level shapes into one compound,
 * and takes from that the exact features, a coloured triangle mesh, or both. One entry point reads
 * a path and returns features alone; the other reads bytes in memory and always tries for a mesh.
 * Each holds a process-wide lock from before the document is created until after it is closed, so
 * models are handled one at a time. OCCT exceptions raised while reading, measuring or meshing
 * become error texts for the caller.
 */
#include "occt_model.hpp"

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <OSD.hxx>
#include <Poly_Triangle.hxx>
#include <RWMesh_FaceIterator.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <Standard_Version.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XCAFPrs_DocumentExplorer.hxx>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>


namespace tarnmesh {

namespace {

std::mutex& occt_mutex() {
  static std::mutex m;
  return m;
}

// Closes the document through its application: closing it directly leaves it
// registered and the process grows with every model.
class DocGuard {
 public:
  DocGuard() {
    app_ = XCAFApp_Application::GetApplication();
    app_->NewDocument("MDTV-XCAF", doc_);
  }
  ~DocGuard() {
    if (!doc_.IsNull()) app_->Close(doc_);
  }
  DocGuard(const DocGuard&) = delete;
  DocGuard& operator=(const DocGuard&) = delete;
  Handle(TDocStd_Document)& doc() { return doc_; }

 private:
  Handle(XCAFApp_Application) app_;
  Handle(TDocStd_Document) doc_;
};

// Gives the exception's type name, followed by ": " and its message when there is one.
std::string failure_text(const Standard_Failure& f) {
  const char* msg = f.GetMessageString();
  std::string text = f.DynamicType()->Name();
  if (msg != nullptr && *msg != '\0') text += std::string(": ") + msg;
  return text;
}

// Reads into `doc`. Transfers only after a clean parse: transferring the
// roots of a file that failed to parse crashes inside OCCT.
bool load_step(const std::string* path, const std::string* bytes, Handle(TDocStd_Document)& doc,
               std::string& error) {
  // The modes must be set before the transfer, which copies only what they ask for into the
  // document. Colours are needed later by both measure and tessellate.
  STEPCAFControl_Reader reader;
  reader.SetColorMode(true);
  reader.SetNameMode(true);
  reader.SetLayerMode(false);
  reader.SetPropsMode(false);
  try {
    // Has to stand inside the try block: where OCCT turns signals into exceptions by long jumps,
    // this marks the place they return to, so a fault in the reader reaches the catch below.
    OCC_CATCH_SIGNALS
    IFSelect_ReturnStatus status;
    // A path wins over bytes; with a null path, `bytes` must be set, as it is dereferenced
    // untested.
    if (path != nullptr) {
      status = reader.ReadFile(path->c_str());
    } else {
      std::istringstream stream(*bytes);
      // The name is only a label for the reader; the data comes from the stream.
      status = reader.ChangeReader().ReadStream("upload.step", stream);
    }
    if (status != IFSelect_RetDone) {
      error = "not a readable STEP file";
      return false;
    }
    if (!reader.Transfer(doc)) {
      error = "STEP file has no transferable shapes";
      return false;
    }
  } catch (const Standard_Failure& f) {
    error = "STEP reader failed: " + failure_text(f);
    return false;
  }
  return true;
}

// Free shapes are those no other shape in the document refers to, so parts of an assembly are not
// added a second time. `roots` counts the non-null ones and is set even on failure, while `shape`
// is assigned only on success. A file with only curves or points is refused for having no face.
bool collect_shape(const Handle(TDocStd_Document)& doc, TopoDS_Shape& shape, std::size_t& roots,
                   std::string& error) {
  Handle(XCAFDoc_ShapeTool) tool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  TDF_LabelSequence labels;
  tool->GetFreeShapes(labels);
  BRep_Builder builder;
  TopoDS_Compound compound;
  builder.MakeCompound(compound);
  roots = 0;
  for (const TDF_Label& label : labels) {
    TopoDS_Shape s = XCAFDoc_ShapeTool::GetShape(label);
    if (s.IsNull()) continue;
    builder.Add(compound, s);
    ++roots;
  }
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(compound, TopAbs_FACE, faces);
  if (faces.IsEmpty()) {
    error = "STEP file holds no surfaces";
    return false;
  }
  shape = compound;
  return true;
}

// The map holds a shape once however often it is reached: the 6 faces of a box name 24 edges, but
// 12 are counted. The placement is part of the identity, so one solid placed twice counts as two.
std::size_t count(const TopoDS_Shape& shape, TopAbs_ShapeEnum kind) {
  TopTools_IndexedMapOfShape map;
  TopExp::MapShapes(shape, kind, map);
  return static_cast<std::size_t>(map.Extent());
}

std::string hex_color(const Quantity_Color& c) {
  double r = 0, g = 0, b = 0;
  c.Values(r, g, b, Quantity_TOC_sRGB);
  // Clamping keeps each channel to two hex digits, which the 8-byte buffer relies on. A value of
  // 0.5 gives 127.5, rounded to 128 and printed as 80.
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(r), byte(g), byte(b));
  return buf;
}

double rounded(double v) {
  // Drops the float noise of the box computation (1.2700000000000002).
  const double r = std::round(v * 1e6) / 1e6;
  // Turns negative zero into plain zero: -1e-9 rounds to -0.0, which would otherwise be written to
  // the file as such.
  return r == 0 ? 0.0 : r;
}

Rgb rgb_of(const Quantity_Color& c) {
  double r = 0, g = 0, b = 0;
  c.Values(r, g, b, Quantity_TOC_sRGB);
  return {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
}

// The exact box, counts, mass properties and colours of a read model.
bool measure(const Handle(TDocStd_Document)& doc, const TopoDS_Shape& shape, Features& out,
             std::string& error) {
  try {
    OCC_CATCH_SIGNALS
    // The exact box of the B-rep, not of a mesh: a triangulated box grows by
    // the deflection.
    Bnd_Box box;
    // The two flags leave out any stored triangulation and the shape tolerances, either of which
    // could widen the box.
    BRepBndLib::AddOptimal(shape, box, false, false);
    if (box.IsVoid()) {
      error = "STEP geometry has no extent";
      return false;
    }
    double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
    box.Get(xmin, ymin, zmin, xmax, ymax, zmax);
    out.bbox_mm = {{{rounded(xmin), rounded(xmax)},
                    {rounded(ymin), rounded(ymax)},
                    {rounded(zmin), rounded(zmax)}}};
    out.solids = count(shape, TopAbs_SOLID);
    out.shells = count(shape, TopAbs_SHELL);
    out.faces = count(shape, TopAbs_FACE);
    out.edges = count(shape, TopAbs_EDGE);
    GProp_GProps volume;
    // The last argument takes in closed shells only, so an open sheet adds area but no volume.
    BRepGProp::VolumeProperties(shape, volume, true);
    // The sign follows the orientation of the shells, so it is dropped: -12.34567 becomes 12.3457.
    out.volume_mm3 = std::round(std::fabs(volume.Mass()) * 1e4) / 1e4;
    GProp_GProps surface;
    BRepGProp::SurfaceProperties(shape, surface);
    out.area_mm2 = std::round(surface.Mass() * 1e4) / 1e4;

    Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(doc->Main());
    TDF_LabelSequence color_labels;
    colors->GetColors(color_labels);
    std::set<std::string> seen;
    for (const TDF_Label& label : color_labels) {
      Quantity_Color c;
      // Colours that differ but round to the same hex text are listed once. The set only tests for
      // repeats; the list keeps the order of the colour table.
      if (colors->GetColor(label, c) && seen.insert(hex_color(c)).second) {
        out.colors.push_back(hex_color(c));
      }
    }
  } catch (const Standard_Failure& f) {
    error = "measuring the model failed: " + failure_text(f);
    return false;
  }
  return true;
}

// A coloured triangle mesh of a read model, at a deflection fit for thumbnails.
bool tessellate(const Handle(TDocStd_Document)& doc, const TopoDS_Shape& shape, Mesh& out,
                std::string& error) {
  out = Mesh{};
  try {
    OCC_CATCH_SIGNALS
    Bnd_Box box;
    BRepBndLib::Add(shape, box, false);
    // The deflection below grows with this: a diagonal of 100 gives 0.2, a void box counts as 1
    // and gives 0.002, and a diagonal under 0.05 stops at the floor of 0.0001.
    const double diagonal = box.IsVoid() ? 1.0 : std::sqrt(box.SquareExtent());
    // About 0.2 % of the diagonal is plenty at thumbnail size.
    const double deflection = std::max(diagonal * 0.002, 1e-4);
    // Building this object does the meshing and stores the triangles on the faces of the shape,
    // where the iterator below finds them, so it has to come before the walk. The deflection is
    // absolute, the angle of 0.35 radians is about 20 degrees, and the work stays on this thread.
    BRepMesh_IncrementalMesh mesher(shape, deflection, false, 0.35, false);

    const Rgb fallback{0.55f, 0.57f, 0.60f};
    std::uint32_t face_id = 0;
    // Visiting leaves only keeps an assembly from being drawn once as a whole and again by its
    // parts. A part used twice comes up twice, each time with its own location.
    XCAFPrs_DocumentExplorer explorer(doc, XCAFPrs_DocumentExplorerFlags_OnlyLeafNodes);
    for (; explorer.More(); explorer.Next()) {
      const XCAFPrs_DocumentNode& node = explorer.Current();
      for (RWMesh_FaceIterator face(node.RefLabel, node.Location, true, node.Style); face.More();
           face.Next()) {
        // A skipped face uses up no id, so ids number the faces that have triangles and can end
        // below the face count in the features.
        if (face.IsEmptyMesh()) continue;
        const Rgb color = face.HasFaceColor() ? rgb_of(face.FaceColor().GetRGB()) : fallback;
        // Each face appends its own nodes, even along shared edges, so normals can differ across
        // an edge. OCCT numbers nodes from 1: with a base of 100, node 1 becomes index 100.
        const auto base = static_cast<std::uint32_t>(out.positions.size());
        for (int i = face.NodeLower(); i <= face.NodeUpper(); ++i) {
          const gp_Pnt p = face.NodeTransformed(i);
          const gp_Dir n = face.NormalTransformed(i);
          out.positions.push_back({p.X(), p.Y(), p.Z()});
          out.normals.push_back({n.X(), n.Y(), n.Z()});
        }
        int agree = 0;
        for (int e = face.ElemLower(); e <= face.ElemUpper(); ++e) {
          int a = 0, b = 0, c = 0;
          face.TriangleOriented(e).Get(a, b, c);
          Triangle t;
          t.v = {base + static_cast<std::uint32_t>(a - 1), base + static_cast<std::uint32_t>(b - 1),
                 base + static_cast<std::uint32_t>(c - 1)};
          t.face = face_id;
          t.color = color;
          const Vec3 g = cross(out.positions[t.v[1]] - out.positions[t.v[0]],
                               out.positions[t.v[2]] - out.positions[t.v[0]]);
          // Each triangle votes on whether its winding agrees with the node normal at its first
          // corner; only the sign matters, so the cross product is not normalised. With 10
          // triangles, 3 for and 7 against give -4 and the normals are flipped. A tie keeps them,
          // and a triangle without area counts as agreeing.
          agree += dot(g, out.normals[t.v[0]]) >= 0 ? 1 : -1;
          out.triangles.push_back(t);
        }
        // Node normals that point against the oriented winding on most of a
        // face come from a surface parameterised the other way: trust the
        // winding.
        if (agree < 0) {
          // Starts at `base`, so faces added earlier keep their normals.
          for (std::size_t i = base; i < out.normals.size(); ++i) out.normals[i] = out.normals[i] * -1.0;
        }
        ++face_id;
      }
    }
  } catch (const Standard_Failure& f) {
    error = "meshing the model failed: " + failure_text(f);
    return false;
  }
  if (out.triangles.empty()) {
    error = "STEP model produced no triangles";
    return false;
  }
  return true;
}

}  // namespace

void init_occt() {
  Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
  // Must come before the std::signal calls below, because it installs OCCT's own handlers, which
  // those calls then replace for four signals. The argument false leaves floating-point traps off.
  OSD::SetSignal(false);
  // OCCT turns interrupts into exceptions too; a stand-in server should just
  // stop on Ctrl-C or a kill.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  std::signal(SIGQUIT, SIG_DFL);
}

// Expects a fresh `out`, since measure appends to its colours without clearing them. On failure
// `out` may be partly filled and only `error` is of use.
bool read_features(const std::string& path, Features& out, std::string& error) {
  std::lock_guard<std::mutex> lock(occt_mutex());
  DocGuard guard;
  if (!load_step(&path, nullptr, guard.doc(), error)) return false;
  TopoDS_Shape shape;
  if (!collect_shape(guard.doc(), shape, out.roots, error)) return false;
  return measure(guard.doc(), shape, out, error);
}

Model read_model(const std::string& step_bytes, bool with_features) {
  Model model;
  std::lock_guard<std::mutex> lock(occt_mutex());
  // Declared after the lock, so it is destroyed first and the document is closed while the lock is
  // still held.
  DocGuard guard;
  TopoDS_Shape shape;
  std::size_t roots = 0;
  std::string error;
  if (!load_step(nullptr, &step_bytes, guard.doc(), error) ||
      !collect_shape(guard.doc(), shape, roots, error)) {
    // Without a shape neither result exists, so both carry the reason, except that features nobody
    // asked for say just that.
    model.mesh_error = error;
    model.features_error = with_features ? error : "features not asked for";
    return model;
  }
  if (with_features) {
    model.features.roots = roots;
    model.features_ok = measure(guard.doc(), shape, model.features, model.features_error);
  } else {
    model.features_error = "features not asked for";
  }
  // Runs whether or not measuring worked: features and mesh each have their own flag and error
  // text, so a model can come back with only one of them.
  model.mesh_ok = tessellate(guard.doc(), shape, model.mesh, model.mesh_error);
  return model;
}

}  // namespace tarnmesh
