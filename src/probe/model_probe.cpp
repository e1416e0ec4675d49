/*
 * Reads a STEP file through OCCT and reduces it to a few boxes and points that can be printed as
 * one line of JSON. probe_step loads the file into a temporary XCAF document, collect_faces
 * flattens that into plain Face records, and analyse works on those records alone, telling leads,
 * body and mark apart by colour, size and height. init_occt must run before probe_step, because it
 * installs the signal handling that lets a crash inside OCCT surface as an exception. to_json then
 * formats the finished Probe.
 */
#include "probe/model_probe.hpp"

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <NCollection_DataMap.hxx>
#include <OSD.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XCAFPrs.hxx>
#include <XCAFPrs_DocumentExplorer.hxx>
#include <XCAFPrs_IndexedDataMapOfShapeStyle.hxx>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

namespace vellix::probe {

namespace {

// How close to the lowest point a face must reach to touch the seating
// plane, and how tall it may be (a lead's foot or a pin's pointed tip, not
// the body's side).
constexpr double kPlaneTolerance = 0.02;
constexpr double kContactHeight = 1.0;
// A face under more than this share of the model's footprint is the body's
// underside, not a lead.
constexpr double kContactShare = 0.25;
// Faces under at least this share of the footprint make up the body's box,
// so pegs and standoffs do not stretch it.
constexpr double kBodyFaceShare = 0.05;
// A mark lies on the top (a printed dot sits proud, a dimple sinks in), is
// small across at least one side, and sits away from the centre.
constexpr double kMarkDepth = 0.15;
// Measured against the body, not in millimetres: on a 10 by 6 body a mark may be up to 4 wide or
// up to 2.4 deep, and its centre must lie at least 0.15 * 6 = 0.9 from the body's centre.
constexpr double kMarkShare = 0.4;
constexpr double kMarkOffCentre = 0.15;

struct Face {
  // Indexed by axis (x, y, z), then 0 for the minimum and 1 for the maximum, the same layout as
  // Box3.
  double box[3][2];
  double area;
  std::string colour;  // "" when none is set
};

// Owns one open document in the application, which is shared by the whole process, and closes it
// on every way out of the scope. Copying is disabled because two guards would close the same
// document.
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

std::string hex(const Quantity_Color& c) {
  double r = 0, g = 0, b = 0;
  c.Values(r, g, b, Quantity_TOC_sRGB);
  // Clamping keeps each channel within two hex digits, so "#", six digits and the terminator
  // exactly fill the buffer. A channel of 0.5 becomes 128 and prints as 80.
  auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(r), byte(g), byte(b));
  return buf;
}

// Every face of the document's leaf shapes, placed, with its colour: a face's
// own colour over its solid's, over the part's.
void collect_faces(const Handle(TDocStd_Document)& doc, std::vector<Face>& out) {
  // Leaf nodes are visited once per placement, so a part used twice in an assembly contributes its
  // faces twice, each time at its own location.
  XCAFPrs_DocumentExplorer explorer(doc, XCAFPrs_DocumentExplorerFlags_OnlyLeafNodes);
  for (; explorer.More(); explorer.Next()) {
    const XCAFPrs_DocumentNode& node = explorer.Current();
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(node.RefLabel);
    if (shape.IsNull()) continue;
    XCAFPrs_IndexedDataMapOfShapeStyle styles;
    XCAFPrs::CollectStyleSettings(node.RefLabel, TopLoc_Location(), styles);
    NCollection_DataMap<TopoDS_Shape, std::string, TopTools_ShapeMapHasher> colours;
    // Two passes make the precedence work: solids and other larger shapes bind their colour to all
    // their faces first, then styles set on single faces overwrite it. In one pass the map's order
    // would decide.
    for (const bool faces_pass : {false, true}) {
      for (int i = 1; i <= styles.Extent(); ++i) {
        const TopoDS_Shape& key = styles.FindKey(i);
        const XCAFPrs_Style& style = styles.FindFromIndex(i);
        if (!style.IsSetColorSurf() || (key.ShapeType() == TopAbs_FACE) != faces_pass) continue;
        for (TopExp_Explorer f(key, TopAbs_FACE); f.More(); f.Next()) {
          colours.Bind(f.Current(), hex(style.GetColorSurf()));
        }
      }
    }
    const std::string fallback = node.Style.IsSetColorSurf() ? hex(node.Style.GetColorSurf()) : "";
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
      const TopoDS_Face face = TopoDS::Face(f.Current());
      const TopoDS_Shape placed = face.Moved(node.Location);
      Bnd_Box box;
      // The two false flags ask for the box of the exact geometry, without any mesh and without
      // padding by shape tolerance. Padding would shift faces against the narrow seating-plane
      // tolerance.
      BRepBndLib::AddOptimal(placed, box, false, false);
      if (box.IsVoid()) continue;
      Face entry{};
      // Get hands out the three minima first and then the three maxima, hence the column-wise
      // order of the arguments. It throws on a void box, which is why those are skipped above.
      box.Get(entry.box[0][0], entry.box[1][0], entry.box[2][0], entry.box[0][1], entry.box[1][1],
              entry.box[2][1]);
      GProp_GProps props;
      BRepGProp::SurfaceProperties(placed, props);
      entry.area = std::fabs(props.Mass());
      // Looks up the unplaced face: the colours were collected with an identity location, and the
      // map's notion of sameness includes location, so the moved copy would not match.
      const std::string* own = colours.Seek(face);
      entry.colour = own != nullptr ? *own : fallback;
      out.push_back(std::move(entry));
    }
  }
}

double xy_area(const double b[3][2]) { return (b[0][1] - b[0][0]) * (b[1][1] - b[1][0]); }

void grow(std::optional<Box3>& into, const double b[3][2]) {
  if (!into) {
    into = Box3{{{b[0][0], b[0][1]}, {b[1][0], b[1][1]}, {b[2][0], b[2][1]}}};
    return;
  }
  for (int a = 0; a < 3; ++a) {
    (*into)[a][0] = std::min((*into)[a][0], b[a][0]);
    (*into)[a][1] = std::max((*into)[a][1], b[a][1]);
  }
}

// The colour found on most of `faces` (by count), or "".
std::string commonest(const std::vector<const Face*>& faces) {
  std::map<std::string, int> counts;
  for (const Face* f : faces) ++counts[f->colour];
  std::string best;
  int most = 0;
  for (const auto& [colour, n] : counts) {
    // The strict comparison leaves a tie to the first key in sorted order. The empty string sorts
    // first, so four uncoloured faces against four grey ones give "".
    if (n > most) best = colour, most = n;
  }
  return best;
}

// Needs at least one face, and finite boxes, both of which probe_step checks beforehand. Contacts
// are filled first; body and mark follow only as far as the colours allow, and each early return
// leaves the remaining ones unset.
void analyse(const std::vector<Face>& faces, Probe& out) {
  std::optional<Box3> all;
  for (const Face& f : faces) grow(all, f.box);
  out.box = *all;
  const double zmin = out.box[2][0];
  const double footprint = (out.box[0][1] - out.box[0][0]) * (out.box[1][1] - out.box[1][0]);

  std::vector<const Face*> touching;
  for (const Face& f : faces) {
    // With the lowest point at 0, a face from 0.01 to 0.5 passes, one starting at 0.03 is too
    // high, and a wall from 0 to 1.2 is too tall.
    if (f.box[2][0] > zmin + kPlaneTolerance || f.box[2][1] - f.box[2][0] > kContactHeight) continue;
    if (footprint > 0 && xy_area(f.box) > kContactShare * footprint) continue;
    touching.push_back(&f);
  }
  // The leads' colour is the one most faces on the plane share; a face of
  // another colour there is the body resting on the board.
  const std::string lead = commonest(touching);
  for (const Face* f : touching) {
    if (out.contacts.size() == max_contacts) break;
    if (f->colour != lead) continue;
    out.contacts.push_back({f->box[0][0], f->box[1][0], f->box[0][1], f->box[1][1]});
  }

  if (lead.empty()) return;  // uncoloured: leads and body cannot be told apart
  std::map<std::string, double> area;
  for (const Face& f : faces) {
    if (!f.colour.empty() && f.colour != lead) area[f.colour] += f.area;
  }
  // Without a second colour there is no body to find, and max_element would return the end
  // iterator, which must not be dereferenced.
  if (area.empty()) return;
  const std::string body_colour =
      std::max_element(area.begin(), area.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  std::optional<Box3> body;
  for (const Face& f : faces) {
    if (f.colour.empty() || f.colour == lead) continue;
    // Every coloured face that is not lead-coloured may count here, not just those in body_colour.
    // The share is taken in plan view, so on a footprint of 100 a face needs 5; upright walls have
    // almost no plan area, and the height comes from the broad faces above and below.
    if (xy_area(f.box) >= kBodyFaceShare * footprint) grow(body, f.box);
  }
  if (!body) return;
  out.body = body;

  const double top = (*body)[2][1];
  const double bw = (*body)[0][1] - (*body)[0][0], bh = (*body)[1][1] - (*body)[1][0];
  const double cx = ((*body)[0][0] + (*body)[0][1]) / 2, cy = ((*body)[1][0] + (*body)[1][1]) / 2;
  std::map<std::string, std::optional<Box3>> marks;
  std::map<std::string, double> mark_area;
  for (const Face& f : faces) {
    if (f.colour.empty() || f.colour == lead || f.colour == body_colour) continue;
    // Only the face's upper end is tested, with no limit above. For a body top at 1.5, a face
    // ending at 1.4 is kept, as is one standing proud, while one ending at 1.3 is dropped.
    if (f.box[2][1] < top - kMarkDepth) continue;
    // Faces of one colour merge into a single candidate, so lettering spread over the top is
    // judged by its total extent and not letter by letter.
    grow(marks[f.colour], f.box);
    mark_area[f.colour] += f.area;
  }
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& [colour, box] : marks) {
    const Box3& m = *box;
    const double sx = (m[0][1] - m[0][0]) / bw, sy = (m[1][1] - m[1][0]) / bh;
    // One side must be small while the other may span the body, with 1% to spare. On a 10 by 6
    // body a 1 by 6 stripe passes with shares 0.1 and 1.0; a 5 by 3 logo fails with 0.5 on both.
    if (!(std::min(sx, sy) <= kMarkShare && std::max(sx, sy) <= 1.01)) continue;
    const double mx = (m[0][0] + m[0][1]) / 2, my = (m[1][0] + m[1][1]) / 2;
    if (std::hypot(mx - cx, my - cy) < kMarkOffCentre * std::min(bw, bh)) continue;
    // Among the colours that qualify, the one with the least painted area wins. Starting from
    // infinity lets the first candidate in.
    if (mark_area[colour] < smallest) {
      smallest = mark_area[colour];
      out.mark = std::array<double, 3>{mx, my, m[2][1]};
    }
  }
}

double rounded(double v) {
  const double r = std::round(v * 1e4) / 1e4;
  // Small negatives such as -0.00001 round to negative zero, which would print as "-0.0"; this
  // turns them into plain zero. Other values keep four decimals, so 1.23456 becomes 1.2346.
  return r == 0 ? 0.0 : r;
}

nlohmann::json box_json(const Box3& b) {
  return {{rounded(b[0][0]), rounded(b[0][1])}, {rounded(b[1][0]), rounded(b[1][1])},
          {rounded(b[2][0]), rounded(b[2][1])}};
}

}  // namespace

void init_occt() {
  Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
  OSD::SetSignal(false);
  // Must follow SetSignal, so that any handler it installed for these two gives way to the default
  // action and an interrupt or a termination request ends the process directly.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

// Writes to out only in the final step, so a failed probe leaves it as it was. Only OCCT's own
// exceptions become an error text; others, such as std::bad_alloc, pass to the caller, and the
// guard still closes the document.
bool probe_step(const std::string& path, Probe& out, std::string& error) {
  DocGuard guard;
  std::vector<Face> faces;
  try {
    OCC_CATCH_SIGNALS
    STEPCAFControl_Reader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(false);
    reader.SetLayerMode(false);
    reader.SetPropsMode(false);
    // Transferring the roots of a file that failed to parse crashes inside OCCT.
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) {
      error = "not a readable STEP file";
      return false;
    }
    if (!reader.Transfer(guard.doc())) {
      error = "STEP file has no transferable shapes";
      return false;
    }
    collect_faces(guard.doc(), faces);
  } catch (const Standard_Failure& f) {
    // The message can be null or empty; the exception's type name then stands alone in the error.
    const char* msg = f.GetMessageString();
    error = std::string("STEP reader failed: ") + f.DynamicType()->Name() +
            (msg != nullptr && *msg != '\0' ? std::string(": ") + msg : "");
    return false;
  }
  for (const Face& f : faces) {
    for (const auto& axis : f.box) {
      // Checked before analyse, whose comparisons, spans and centres would be meaningless with NaN
      // or infinity.
      if (!std::isfinite(axis[0]) || !std::isfinite(axis[1])) {
        error = "STEP geometry has no finite extent";
        return false;
      }
    }
  }
  if (faces.empty()) {
    error = "STEP file holds no surfaces";
    return false;
  }
  analyse(faces, out);
  return true;
}

// Absent body and mark are written as null, so the four keys are present in each result. This json
// type sorts its members, so they print as body, box, contacts, mark whatever the order of
// assignment, and dump without an indent keeps it all on one line.
std::string to_json(const Probe& p) {
  nlohmann::json doc;
  doc["box"] = box_json(p.box);
  doc["body"] = p.body ? box_json(*p.body) : nlohmann::json(nullptr);
  nlohmann::json contacts = nlohmann::json::array();
  for (const Contact& c : p.contacts) {
    contacts.push_back({rounded(c.min_x), rounded(c.min_y), rounded(c.max_x), rounded(c.max_y)});
  }
  doc["contacts"] = std::move(contacts);
  doc["mark"] = p.mark ? nlohmann::json{rounded((*p.mark)[0]), rounded((*p.mark)[1]), rounded((*p.mark)[2])}
                       : nlohmann::json(nullptr);
  return doc.dump();
}

}  // namespace vellix::probe
