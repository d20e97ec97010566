#pragma once

// The built-in rows every styling store holds: ten background images (bundled assets), fifteen
// solid colours with the custom colour slot, and seventeen aspect ratios.

#include <QString>

#include <array>

namespace BuiltInStyling {

constexpr int imageCount = 10; // ids 1 to 10
constexpr qint64 firstColorId = 101; // 101 to 115
constexpr qint64 customColorId = 120;
constexpr qint64 firstOwnImageId = 1000;

// The colours in id order, as six hex digits.
constexpr std::array<const char *, 15> colors = {
    "FFFFFF", "157EFB", "8744F4", "DE3A43", "F5822E", "FEC63C", "65B84D", "121212",
    "DDDDDD", "B2D5FF", "CFB8F6", "E5A3A6", "F5C29C", "FFE198", "B2D0A9",
};

// "background_01" .. "background_10", "thumb_01" .. "thumb_10".
QString backgroundAssetName(int id);
QString thumbAssetName(int id);

// Red, green, blue from 0 to 1 of a six-digit hex colour.
std::array<float, 3> componentsOfHex(const char *hex);

} // namespace BuiltInStyling
