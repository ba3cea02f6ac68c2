// Slope and aspect of one cell from the elevations of its four direct
// neighbours, by central differences (the four-neighbour method of Fleming
// and Hoffer 1979 and Ritter 1987; the cell's own elevation is not used).
#pragma once

// Degrees per radian.
inline constexpr double kDegreesPerRadian = 57.29577951307855;

struct SlopeAspect {
  double slope;   // degrees from the horizontal
  double aspect;  // direction the surface faces, degrees clockwise from north
};

// north, south, west, east: elevations above, below, left and right of the
// cell; cellSize: their distance from the cell. The gradient points uphill;
// the surface faces the other way: a plane rising to the east faces west
// (270), one rising to the north faces south (180). A flat cell has slope
// and aspect 0.
SlopeAspect CentralDifferenceSlopeAspect(double north, double south, double west, double east,
                                         double cellSize);
