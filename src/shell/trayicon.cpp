#include "shell/trayicon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fy {

namespace {

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

constexpr Rgb rgb(uint32_t hex) {
  return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
}

// All shapes live in a unit square with y pointing down, so one description serves every size.
bool inRoundedSquare(double x, double y, double inset, double radius) {
  double lo = inset + radius;
  double hi = 1.0 - inset - radius;
  double dx = std::max({lo - x, 0.0, x - hi});
  double dy = std::max({lo - y, 0.0, y - hi});
  if (x < inset || x > 1.0 - inset || y < inset || y > 1.0 - inset) return false;
  return dx * dx + dy * dy <= radius * radius;
}

// A flame: a round belly whose flanks narrow to a tip that leans with a curve. The flank width follows a
// quarter sine so it meets the belly without a kink, and the power makes the tip sharp.
struct Flame {
  double cx, cy, r, tipX, tipY;

  bool contains(double x, double y) const {
    if (y >= cy) return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    if (y < tipY) return false;
    double t = (y - tipY) / (cy - tipY); // 0 at the tip, 1 level with the belly's centre
    double half = r * std::pow(std::sin(t * std::numbers::pi / 2), 1.6);
    double mid = cx + (tipX - cx) * (1 - t) * (1 - t);
    return std::abs(x - mid) <= half;
  }
  // 0 at the bottom of the belly, 1 at the tip.
  double height(double y) const { return (cy + r - y) / (cy + r - tipY); }
};

bool inDisc(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

const Flame kOuter{0.50, 0.64, 0.25, 0.57, 0.11};
const Flame kInner{0.50, 0.71, 0.125, 0.47, 0.38};

// The colour of one sample, or nothing where the icon is transparent.
bool sample(double x, double y, Rgb& out) {
  if (!inRoundedSquare(x, y, 0.03, 0.22)) return false;
  if (kInner.contains(x, y)) {
    out = mix(rgb(0xfff4c8), rgb(0xffc940), kInner.height(y));
  } else if (kOuter.contains(x, y)) {
    out = mix(rgb(0xf2420f), rgb(0xffa63a), kOuter.height(y));
  } else if (inDisc(x, y, 0.25, 0.31, 0.04) || inDisc(x, y, 0.77, 0.24, 0.032) ||
             inDisc(x, y, 0.80, 0.50, 0.022)) {
    out = rgb(0xffb552);
  } else {
    out = mix(rgb(0x3d2720), rgb(0x1c1210), y); // dark, warm, a little lighter at the top
  }
  return true;
}

} // namespace

TrayIconImage drawTrayIcon(int size) {
  TrayIconImage img{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
  constexpr int kGrid = 4; // 16 samples a pixel smooth the edges even at 16 px
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0;
      int hits = 0;
      for (int sy = 0; sy < kGrid; ++sy) {
        for (int sx = 0; sx < kGrid; ++sx) {
          double x = (px + (sx + 0.5) / kGrid) / size;
          double y = (py + (sy + 0.5) / kGrid) / size;
          Rgb c;
          if (!sample(x, y, c)) continue;
          r += c.r;
          g += c.g;
          b += c.b;
          ++hits;
        }
      }
      uint8_t* p = &img.argb[(static_cast<size_t>(py) * size + px) * 4];
      if (hits == 0) continue; // left fully transparent
      // Colours are averaged over covered samples only: the stored pixels are not premultiplied.
      auto channel = [hits](double sum) { return static_cast<uint8_t>(std::lround(sum / hits * 255.0)); };
      p[0] = static_cast<uint8_t>(std::lround(255.0 * hits / (kGrid * kGrid)));
      p[1] = channel(r);
      p[2] = channel(g);
      p[3] = channel(b);
    }
  }
  return img;
}

std::vector<TrayIconImage> drawTrayIcons() {
  std::vector<TrayIconImage> out;
  for (int size : kTrayIconSizes)
    out.push_back(drawTrayIcon(size));
  return out;
}

} // namespace fy
