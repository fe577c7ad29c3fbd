// The launcher's tray art, drawn in code so that it stays sharp at every size a panel asks for.
#pragma once
#include <cstdint>
#include <vector>

namespace fy {

struct TrayIconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> argb; // 4 bytes a pixel in the order A, R, G, B (big-endian ARGB32), rows top down
};

// The sizes panels commonly use, so a host rarely has to scale.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48, 64};

// An ember-coloured flame with two sparks on a dark rounded square, one image per size above.
std::vector<TrayIconImage> drawTrayIcons();

// The same art at one size.
TrayIconImage drawTrayIcon(int size);

} // namespace fy
