#pragma once
// Drawable dictionaries (.ydd): walks dictionary -> drawable -> detail level ->
// model -> geometry down to the vertex and index buffers and turns the first
// detail level that has geometry into plain triangle lists.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/rage.h"

namespace vesk {

// Dictionary at system offset 0.
inline constexpr uint64_t kDrawDictArrayAt = 0x30;  // pointer to drawable pointers
inline constexpr uint64_t kDrawDictCountAt = 0x38;  // u16 count
inline constexpr int kMaxDrawables = 64;
// Drawable: bounding box and one model list pointer per detail level.
inline constexpr uint64_t kDrawBMinAt = 0x30;  // 3 x f32
inline constexpr uint64_t kDrawBMaxAt = 0x40;  // 3 x f32
inline constexpr uint64_t kDrawLodAt[3] = {0x50, 0x58, 0x60};
inline constexpr const char* kLodNames[3] = {"hoch", "mittel", "niedrig"};
// Model list: pointer to model pointers, u16 count.
inline constexpr uint64_t kModelListArrayAt = 0;
inline constexpr uint64_t kModelListCountAt = 8;
// Model: geometry pointers, u16 count, shader mapping (u16 per geometry).
inline constexpr uint64_t kModelGeomArrayAt = 8;
inline constexpr uint64_t kModelGeomCountAt = 16;
inline constexpr uint64_t kModelShaderMapAt = 32;
inline constexpr int kMaxGeometries = 256;
// Geometry: vertex buffer and index buffer pointers.
inline constexpr uint64_t kGeomVertexBufAt = 24;
inline constexpr uint64_t kGeomIndexBufAt = 56;
// Vertex buffer.
inline constexpr uint64_t kVbStrideAt = 8;   // u16
inline constexpr uint64_t kVbDataAt = 16;    // pointer (either segment)
inline constexpr uint64_t kVbCountAt = 24;   // u32
inline constexpr uint64_t kVbDeclAt = 48;    // pointer to the declaration
inline constexpr int kMaxStride = 256;
inline constexpr uint32_t kMaxVertices = 0x100000;
// Vertex declaration: u32 component mask, u64 type word (4 bits per semantic).
inline constexpr uint64_t kDeclMaskAt = 0;
inline constexpr uint64_t kDeclTypesAt = 8;
// Index buffer: u32 count, pointer to u16 indices (triangle list).
inline constexpr uint64_t kIbCountAt = 8;
inline constexpr uint64_t kIbDataAt = 16;
inline constexpr uint32_t kMaxIndices = 0x300000;

// Decoded semantics.
inline constexpr int kSemPosition = 0;
inline constexpr int kSemNormal = 3;
inline constexpr int kSemTexCoord0 = 6;

// Element type codes of the declaration's type word.
enum ElemType : int {
  kElemHalf2 = 1,     // two half floats (texture coordinates)
  kElemSkip4a = 2,
  kElemHalf4 = 3,     // four half floats, first three used
  kElemSkip4b = 4,
  kElemFloat2 = 5,    // two floats (texture coordinates)
  kElemFloat3 = 6,    // three floats
  kElemFloat4 = 7,    // four floats, first three used
  kElemSkip4c = 8,
  kElemSkip4d = 9,
  kElemPacked1010 = 10,  // signed 10:10:10 normal in one u32
};

// Byte size of an element type code; 0 for invalid codes (0 and 11-15).
int elementSize(int type);

// One present semantic of a vertex layout.
struct vertexComponent {
  int semantic = 0;
  int typ = 0;
  int offset = 0;
};

// One geometry as triangle lists.
struct Geom {
  std::vector<float> Pos;     // 3 per vertex
  std::vector<float> Nrm;     // 3 per vertex; 0 when not decodable
  std::vector<float> UV;      // 2 per vertex; 0 when not decodable
  std::vector<uint32_t> Idx;  // 3 per kept (non-degenerate) triangle, each < vertex count
  int Shader = 0;             // from the model's shader mapping, 0 when absent
};

// One drawable: the geometries of its first detail level that has any.
struct Drawable {
  std::vector<Geom> Geoms;
  std::array<float, 3> BMin{};  // stored bounding box, copied unchecked
  std::array<float, 3> BMax{};
  std::string Lod;  // "hoch", "mittel", "niedrig"; empty when no level had geometry
  int64_t Tris() const;
  int64_t Verts() const;
};

// What the scanner keeps of a drawable: the counts Drawable::Tris and Verts
// would give, the number of geometries, the detail level and the stored box.
struct DrawableStats {
  int64_t Geoms = 0;
  int64_t Tris = 0;   // kept (non-degenerate) triangles
  int64_t Verts = 0;
  std::array<float, 3> BMin{};
  std::array<float, 3> BMax{};
  std::string Lod;
};

// The work of one parse is bounded by what the file holds: every geometry
// charges the bytes of its vertex and index data, and the sum may not exceed
// the two segments together. A file whose geometries all point at the same
// buffer would otherwise be decoded once per alias (64 drawables x 65,535
// models x 256 geometries) from a few kilobytes. Past the budget the parse
// aborts with "Geometrien verweisen auf mehr Daten, als die Datei enthält
// (%d von %d Bytes)".
inline constexpr const char* kMsgGeometryBudget =
    "Geometrien verweisen auf mehr Daten, als die Datei enthält (%lld von %lld Bytes)";

// All drawables of the dictionary in dictionary order. Aborts with parseError
// (run inside `safe`); the list is only meaningful when safe returned "".
std::vector<Drawable> parseYDD(const Resource& res);
// The same walk and the same checks as parseYDD, aborting with exactly the
// same message for every damaged file, but without converting or storing
// vertices: per drawable only the statistics. For the scanner.
std::vector<DrawableStats> statsYDD(const Resource& res);
// One drawable at ptr (with its own budget of both segments).
Drawable parseDrawable(const Resource& res, uint64_t ptr);
// The geometries of one model at ptr (with its own budget).
std::vector<Geom> parseModel(const Resource& res, uint64_t ptr);
// One geometry at ptr (with its own budget).
Geom parseGeometry(const Resource& res, uint64_t ptr);

// IEEE 754 half to float, exact for every value (subnormals, infinities, NaN).
float halfToFloat(uint16_t h);
// Signed 10:10:10 normal: bits 0-9 x, 10-19 y, 20-29 z, each / 511 clamped at -1.
std::array<float, 3> unpackNormal1010(uint32_t v);

}  // namespace vesk
