// A catchment with an irregular outline (rows without domain cells at the
// top and bottom, nodata around it) on a grid of 100 m cells at map
// coordinates, with a mesh of 4 x 5 stations on cell positions: the
// fixture of the tests of the mesh methods and of the values at points.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "interpolator_fixture.h"
#include "meteo/interpolationkernels.h"

namespace meshtest {

using meteotest::Record;
using meteotest::Section;

constexpr int kRows = 30, kCols = 28;
constexpr double kCell = 100.0, kX0 = 460000.0, kY0 = 5250000.0;
constexpr double kNodata = -9999.0;

inline bool InDomain(int r, int c) {
  const double e = std::pow((c - 14.5) / 13.2, 2) + std::pow((r - 15.5) / 12.6, 2);
  return e <= 1.0 - 0.08 * std::sin(1.3 * c + 0.7 * r);
}
inline double X(int c) { return kX0 + (c - 1) * kCell; }
inline double Y(int r) { return kY0 + (kRows - r) * kCell; }
inline double Elevation(int r, int c) {
  return 400.0 + 13.0 * r + 7.0 * c + 25.0 * std::sin(0.37 * r * c);
}

// The mesh: rows of stations at grid rows 4, 11, 18, 25, columns at grid
// columns 3, 9, 14, 20, 26 (uneven, within the mesh tolerance), each
// station on a cell's position.
inline const std::vector<int> kMeshRows = {4, 11, 18, 25};
inline const std::vector<int> kMeshCols = {3, 9, 14, 20, 26};

struct MeshStation {
  int row, column;
};
// The stations in file order: south to north, then west to east.
inline std::vector<MeshStation> MeshStations() {
  std::vector<MeshStation> s;
  for (auto r = kMeshRows.rbegin(); r != kMeshRows.rend(); ++r)
    for (int c : kMeshCols) s.push_back({*r, c});
  return s;
}

inline double Bilinear(double x, double y) {
  const double dx = x - kX0, dy = y - kY0;
  return 2.0 + 0.003 * dx - 0.002 * dy + 1e-6 * dx * dy;
}
inline double Linear(double x, double y) {
  return 1.5 + 0.004 * (x - kX0) - 0.0025 * (y - kY0);
}

inline meteotest::Geometry MeshGeometry() {
  meteotest::Geometry g;
  g.rows = kRows;
  g.cols = kCols;
  g.cell = kCell;
  g.x0 = kX0;
  g.y0 = kY0;
  g.zone = [](int r, int c) { return InDomain(r, c) ? 1.0 : kNodata; };
  g.elevation = Elevation;
  g.coordX = [](int r, int c) { return InDomain(r, c) ? X(c) : kNodata; };
  g.coordY = [](int r, int c) { return InDomain(r, c) ? Y(r) : kNodata; };
  return g;
}

// A station file of the mesh with one record per field (hours 0, 1, ...).
inline void MeshFile(meteotest::InterpolatorSetUp& setUp, const std::string& name,
                     const std::vector<std::vector<double>>& records,
                     const std::vector<MeshStation>& stations = MeshStations()) {
  std::vector<std::array<double, 3>> at;
  for (const MeshStation& s : stations)
    at.push_back({X(s.column), Y(s.row), Elevation(s.row, s.column)});
  std::vector<Record> list;
  for (size_t h = 0; h < records.size(); ++h)
    list.push_back({2004, 1, 1, static_cast<int>(h), records[h]});
  setUp.Stations(name, at, list);
}

template <class F>
std::vector<double> AtStations(F f) {
  std::vector<double> v;
  for (const MeshStation& s : MeshStations()) v.push_back(f(X(s.column), Y(s.row)));
  return v;
}

// Inverse distance of station file k, as the fallback forms it.
inline double Idw(meteointerpol& m, int k, double x, double y) {
  std::vector<double> w(m.stationCount[k] + 1);
  return InverseDistance(m.stationCount[k], m.rotatedStationX[k], m.rotatedStationY[k],
                         m.stationValue[k].data(), w.data(), x, y, m.idw, -m.nodataValue,
                         m.MissingValue());
}

// A position inside the mesh cells, off their eastern and northern
// boundaries (where the corner search finds no cell).
inline bool InMeshCells(int r, int c) {
  return c >= kMeshCols.front() && c < kMeshCols.back() && r > kMeshRows.front() &&
         r <= kMeshRows.back();
}

class MeshTest : public meteotest::InterpolatorFixture {
 protected:
  void SetUp() override { Build(MeshGeometry()); }
  void MeshFile(const std::string& name, const std::vector<std::vector<double>>& records,
                const std::vector<MeshStation>& stations = MeshStations()) {
    meshtest::MeshFile(*this, name, records, stations);
  }
  // Every domain cell of the own rows.
  template <class F>
  void ForCells(F f) {
    for (int r = firstRow; r <= lastRow; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (InDomain(r, c)) f(r, c);
  }
};

}  // namespace meshtest
