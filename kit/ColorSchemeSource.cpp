#include "kit/ColorSchemeSource.h"

namespace korvane {

ColorSchemeSource::~ColorSchemeSource() = default;

} // namespace korvane
