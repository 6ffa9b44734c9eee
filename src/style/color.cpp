#include "style/color.h"

#include <string>

namespace brenvik::style {

ColorProfile detectColorProfile() { return ColorProfile::none; }
ColorProfile colorProfile() { return ColorProfile::none; }
void setColorProfile(ColorProfile) {}
std::string sgrColor(Color, bool, ColorProfile) { return {}; }

}  // namespace brenvik::style
